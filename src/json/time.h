#pragma once
// An instant together with the UTC offset it was recorded with, as kept in
// the store and written in RFC 3339. The zero value is the zero time,
// 0001-01-01T00:00:00Z.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorda {

struct Civil {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

class Time {
 public:
  Time() = default;

  // Now, with this machine's current local offset.
  static Time now();
  // A Unix instant shown with the given offset (seconds east of UTC).
  static Time fromUnix(int64_t unixSec, int32_t nanos, int32_t offsetSec);
  // A Unix instant shown with the local offset in force at that instant.
  static Time localFromUnix(int64_t unixSec, int32_t nanos = 0);
  // Local wall-clock time; out-of-range fields carry over (day 32 is the
  // next month). Daylight-saving gaps resolve as the C library does.
  static Time local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
  // RFC 3339 text, e.g. 2025-03-31T10:20:30.5+07:00. Empty on failure.
  static std::optional<Time> parse(std::string_view text);

  bool isZero() const { return secs_ == 0 && nanos_ == 0; }
  int64_t unix() const { return secs_ - kUnixFromZero; }
  int32_t nanos() const { return nanos_; }
  int32_t offset() const { return offset_; }
  // Seconds since the Unix epoch as a floating-point number.
  double unixSeconds() const { return double(unix()) + nanos_ / 1e9; }

  // Wall-clock fields in the recorded offset.
  Civil civil() const;
  // The same instant shown with this machine's local offset.
  Time inLocal() const;
  Time addSeconds(double s) const;
  Time addNanos(int64_t ns) const;
  // Nanoseconds from other to this.
  int64_t sub(const Time& other) const;

  // YYYY-MM-DD in the recorded offset.
  std::string dateText() const;
  // RFC 3339 with fractional seconds, trailing zeros dropped; "Z" for a
  // zero offset. Empty when the year lies outside 0..9999.
  std::string rfc3339() const;
  // rfc3339() into buf, which has room for 40 bytes; gives the length, 0
  // when the year lies outside 0..9999.
  size_t formatRfc3339(char* buf) const;

  friend bool operator==(const Time& a, const Time& b) { return a.secs_ == b.secs_ && a.nanos_ == b.nanos_; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.secs_ <=> b.secs_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }
  // Same instant and same recorded offset.
  bool identical(const Time& o) const { return *this == o && offset_ == o.offset_; }

 private:
  static constexpr int64_t kUnixFromZero = 62135596800;  // 0001-01-01 to 1970-01-01
  int64_t secs_ = 0;    // seconds since 0001-01-01T00:00:00Z
  int32_t nanos_ = 0;   // 0..999999999
  int32_t offset_ = 0;  // seconds east of UTC
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t z, int& y, int& m, int& d);
// This machine's UTC offset at a Unix instant.
int32_t localOffsetAt(int64_t unixSec);

}  // namespace vorda
