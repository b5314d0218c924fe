#pragma once
// The one result of a step that can fail for a reason outside the request
// (a disk, a device, a network peer, a child program): success, or a text
// saying what failed and why, with the system's error number behind it.
// Refusals of a request are not results: they are thrown (fail, in
// store/access.h) before anything changes.
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace vorda {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // A failure: the step and its object with the reason ("write
  // /data/db.json.tmp: No space left on device"), and the system's error
  // number (0 where none applies).
  static Status error(std::string text, int code = 0) { return Status(std::move(text), code, true); }

  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }
  int code() const { return code_; }
  // No room left on the disk (or in the user's quota).
  bool diskFull() const { return code_ == ENOSPC || code_ == EDQUOT; }

 private:
  Status(std::string text, int code, bool failed) : text_(std::move(text)), code_(code), failed_(failed) {}
  std::string text_;
  int code_ = 0;
  bool failed_ = false;
};

// A value, or the Status of why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status failure) : status_(std::move(failure)) {}

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace vorda
