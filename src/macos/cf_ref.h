// RAII for Core Foundation objects: the owner of one reference (a Create or
// Copy result), released when it goes away. Any thread.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace sayvel::cf {

template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (null is allowed).
  explicit Ref(T value) : value_(value) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : value_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.release();
    }
    return *this;
  }

  T get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  // The slot for a Copy call's out-parameter; drops what is held first.
  T* out() {
    reset();
    return &value_;
  }
  T release() {
    T v = value_;
    value_ = nullptr;
    return v;
  }
  void reset() {
    if (value_) CFRelease(value_);
    value_ = nullptr;
  }

 private:
  T value_ = nullptr;
};

}  // namespace sayvel::cf
