// Errors are values: what every fallible function returns beside its result.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kdv {

// A failure, worded for the person who reads it. Complete on its own: a caller
// that knows more puts its words in front.
struct Error {
  // kUser: a message meant for the user, printed alone (exit code 2).
  // kHTTP: an HTTP status of 400 or above; Status and Body hold the answer.
  // kDamaged: data that is there but cannot be read (a damaged cached file),
  // as opposed to data that is not there yet.
  // kAbsent: the source says the data is not there (yet): a day the network
  // has not published. Any other failure to fetch is no such word.
  enum class Kind { kOther, kUser, kHTTP, kDamaged, kAbsent };
  std::string Message;
  Kind kind = Kind::kOther;
  int Status = 0;    // kHTTP only
  std::string Body;  // kHTTP only
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message), Error::Kind::kOther, 0, {}});
}

inline std::unexpected<Error> FailUser(std::string message) {
  return std::unexpected(Error{std::move(message), Error::Kind::kUser, 0, {}});
}

}  // namespace kdv
