#pragma once
// Large texts for the tests of bounds: a text repeated, a JSON list of
// copies of one element.
#include <string>

namespace vorda::testing {

inline std::string repeated(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

inline std::string jsonList(const std::string& item, size_t n) {
  std::string out = "[";
  out.reserve(item.size() * n + n + 2);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out + "]";
}

}  // namespace vorda::testing
