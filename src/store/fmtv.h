#pragma once
#include <string>

namespace vorda {

// A number in its shortest decimal form, for "%v" in a message: plain
// notation, except exponent form (e+06, e-05) when the decimal exponent is
// below -4 or at least 6 — 1500 → "1500",
// 0.25 → "0.25", 2e6 → "2e+06".
std::string fmtV(double x);

}  // namespace vorda
