// Replaces one of the program's replaceable values for the life of a test
// object, and puts the old value back when it goes.
#pragma once

#include <utility>

namespace kdv::testing {

template <typename T>
class Replace {
 public:
  Replace(T& target, T value) : target_(target), saved_(std::exchange(target, std::move(value))) {}
  ~Replace() { target_ = std::move(saved_); }
  Replace(const Replace&) = delete;
  Replace& operator=(const Replace&) = delete;

 private:
  T& target_;
  T saved_;
};

}  // namespace kdv::testing
