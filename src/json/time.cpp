/*
 * Converts between Unix seconds, calendar fields and RFC 3339 text. A Time holds its instant as
 * seconds and nanoseconds, plus a UTC offset that civil() adds before splitting the instant into
 * fields and parse() subtracts to get back to UTC. Writing goes through civil() and the digit
 * helpers, reading through range checks and daysFromCivil() to fromUnix().
 */
#include "json/time.h"

#include <ctime>

namespace vorda {

// Howard Hinnant's civil-date algorithms (public domain).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: 1970-01-01 becomes year 1969, era
  // 4, yoe 369, doy 306, doe 135080, and the result is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes out the leap days before dividing, so that the last day of an era, doe 146096, gives
  // 145999 / 365 = 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yy + (m <= 2));
}

int32_t localOffsetAt(int64_t unixSec) {
  time_t t = time_t(unixSec);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  return int32_t(tm.tm_gmtoff);
}

Time Time::fromUnix(int64_t unixSec, int32_t nanos, int32_t offsetSec) {
  Time t;
  t.secs_ = unixSec + kUnixFromZero;
  t.nanos_ = nanos;
  t.offset_ = offsetSec;
  return t;
}

Time Time::localFromUnix(int64_t unixSec, int32_t nanos) {
  return fromUnix(unixSec, nanos, localOffsetAt(unixSec));
}

Time Time::now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return localFromUnix(ts.tv_sec, int32_t(ts.tv_nsec));
}

Time Time::local(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime() find out whether daylight saving time applies at that date.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return localFromUnix(int64_t(t));
}

Civil Time::civil() const {
  int64_t local = unix() + offset_;
  // Rounds down for times before 1970: local -1 gives day -1 and rem 86399, which is 23:59:59 on
  // 1969-12-31.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t rem = local - days * 86400;
  Civil c;
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = int(rem / 3600);
  c.minute = int(rem / 60 % 60);
  c.second = int(rem % 60);
  return c;
}

Time Time::inLocal() const {
  Time t = *this;
  t.offset_ = localOffsetAt(unix());
  return t;
}

Time Time::addNanos(int64_t ns) const {
  Time t = *this;
  // The remainder has the sign of ns, so one carry either way is enough: 200000000 plus -500000000
  // gives -300000000, stored as 700000000 with one second less.
  int64_t total = int64_t(nanos_) + ns % 1000000000;
  t.secs_ += ns / 1000000000;
  if (total < 0) {
    total += 1000000000;
    t.secs_ -= 1;
  } else if (total >= 1000000000) {
    total -= 1000000000;
    t.secs_ += 1;
  }
  t.nanos_ = int32_t(total);
  return t;
}

Time Time::addSeconds(double s) const { return addNanos(int64_t(s * 1e9)); }

int64_t Time::sub(const Time& o) const { return (secs_ - o.secs_) * 1000000000 + (nanos_ - o.nanos_); }

static char* put2(char* p, int v) {
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
  return p + 2;
}

static char* put4(char* p, int v) { return put2(put2(p, v / 100), v % 100); }

std::string Time::dateText() const {
  Civil c = civil();
  // put4() has room for four digits only, so other years are written without month and day: 12000
  // gives 12000-00-00.
  if (c.year < 0 || c.year > 9999) return std::to_string(c.year) + "-00-00";
  char buf[10];
  char* p = put4(buf, c.year);
  *p++ = '-';
  p = put2(p, c.month);
  *p++ = '-';
  put2(p, c.day);
  return std::string(buf, sizeof buf);
}

// The text of c, nanos and offset, as rfc3339() gives it; at most 35 bytes
// for years 0..9999.
static char* putRfc3339(char* p, const Civil& c, int32_t nanos, int32_t offset) {
  p = put4(p, c.year);
  *p++ = '-';
  p = put2(p, c.month);
  *p++ = '-';
  p = put2(p, c.day);
  *p++ = 'T';
  p = put2(p, c.hour);
  *p++ = ':';
  p = put2(p, c.minute);
  *p++ = ':';
  p = put2(p, c.second);
  // All nine digits are written from the right, then trailing zeros are cut: 120000000 becomes
  // .12. As nanos is not 0 here, at least one digit stays.
  if (nanos != 0) {
    *p++ = '.';
    int n = nanos;
    for (int i = 8; i >= 0; --i) {
      p[i] = char('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (len > 0 && p[len - 1] == '0') --len;
    p += len;
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    int off = offset;
    *p++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    p = put2(p, off / 3600);
    *p++ = ':';
    p = put2(p, off / 60 % 60);
  }
  return p;
}

// Writes no terminating zero. A result of 0 means a year outside 0..9999, for which rfc3339()
// returns an empty string.
size_t Time::formatRfc3339(char* buf) const {
  Civil c = civil();
  if (c.year < 0 || c.year > 9999) return 0;
  return size_t(putRfc3339(buf, c, nanos_, offset_) - buf);
}

std::string Time::rfc3339() const {
  char buf[64];
  size_t n = formatRfc3339(buf);
  return std::string(buf, n);
}

static bool digits(std::string_view s, size_t pos, size_t n, int& v) {
  if (pos + n > s.size()) return false;
  v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

std::optional<Time> Time::parse(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test comes before the separators are indexed past the year; 20 is the shortest
  // form, a time in whole seconds ending in Z.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > mdays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  size_t p = 19;
  int32_t nanos = 0;
  if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
    ++p;
    size_t start = p;
    // The first digit weighs 100000000, so .5 is 500000000; after nine digits scale is 0 and
    // further ones are read but add nothing.
    int scale = 100000000;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      nanos += (s[p] - '0') * scale;
      scale /= 10;
      ++p;
    }
    if (p == start) return std::nullopt;
  }
  int32_t off = 0;
  if (p < s.size() && s[p] == 'Z') {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    off = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  int64_t days = daysFromCivil(y, unsigned(mo), unsigned(d));
  // Local fields minus the offset give UTC: 1970-01-01T01:00:00+01:00 is 3600 - 3600 = 0.
  int64_t unixSec = days * 86400 + h * 3600 + mi * 60 + se - off;
  return fromUnix(unixSec, nanos, off);
}

}  // namespace vorda
