// The pieces of a byte source, taken until it ends or fails, with the failure
// kept for later: how the row readers pull their input.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "spots/csv.h"

namespace kdv::spots {

class PieceReader {
 public:
  explicit PieceReader(ByteSource& source) : source_(source) {}

  // The source's next piece, never empty; nullopt once it has ended or failed.
  std::optional<std::string_view> Next() {
    if (ended_) return std::nullopt;
    Result<std::string_view> piece = source_.Next();
    if (!piece) {
      failure_ = std::move(piece.error());
      ended_ = true;
      return std::nullopt;
    }
    if (piece->empty()) {
      ended_ = true;
      return std::nullopt;
    }
    return *piece;
  }
  // Whether the source has ended or failed.
  bool Ended() const { return ended_; }
  // The source's failure; none while it has not failed, or once it is taken.
  const std::optional<Error>& Failure() const { return failure_; }
  // Hands the failure over; none when the source has not failed.
  std::optional<Error> TakeFailure() { return std::exchange(failure_, std::nullopt); }

 private:
  ByteSource& source_;
  bool ended_ = false;
  std::optional<Error> failure_;
};

}  // namespace kdv::spots
