/*
 * Turns a double into text by taking its shortest digits and placing the point by hand, once zero,
 * NaN and the infinities have been dealt with.
 */
#include "store/fmtv.h"

#include <cmath>
#include <string_view>

#include "json/json.h"

namespace vorda {

std::string fmtV(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  // Shortest digits first, then choose the notation.
  const json::ShortestDigits s = json::shortestDigits(x);
  const std::string_view digits(s.digits, s.size);
  const int exp = s.exp;
  std::string out = s.negative ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    int a = exp < 0 ? -exp : exp;
    out += exp < 0 ? "e-" : "e+";
    if (a < 10) out += "0";
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    // For 0.0025 the digits are 25 and exp is -3, so two zeros go in first.
    out.append(size_t(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t intLen = size_t(exp) + 1;
  // 1500 has the digits 15 and intLen 4, so two zeros fill it up.
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
    return out;
  }
  out += digits.substr(0, intLen);
  out += '.';
  out += digits.substr(intLen);
  return out;
}

}  // namespace vorda
