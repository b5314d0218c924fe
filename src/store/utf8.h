#pragma once
// UTF-8 decoding that turns each invalid byte into U+FFFD.
#include <string>
#include <string_view>
#include <utility>

#include "json/utf8.h"

namespace vorda::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point at s[i] and its length in bytes (1 for an invalid byte),
// by the rule the JSON writer checks texts with.
inline std::pair<char32_t, size_t> decode(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* b = p + i;
  switch (json::utf8Len(p, i, s.size())) {
    case 1: return {b[0], 1};
    case 2: return {char32_t(((b[0] & 0x1F) << 6) | (b[1] & 0x3F)), 2};
    case 3: return {char32_t(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F)), 3};
    case 4:
      return {char32_t(((b[0] & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) | (b[3] & 0x3F)), 4};
    default: return {kReplacement, 1};
  }
}

inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Start of the last (possibly invalid) character of a non-empty s.
inline size_t startOfLast(std::string_view s) {
  size_t i = s.size() - 1;
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  while (i > lim && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Number of code points (invalid bytes count one each).
inline size_t length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += decode(s, i).second;
  return n;
}

// The longest start of s of at most maxChars code points and at most
// maxBytes bytes that ends on a character boundary.
inline std::string_view prefix(std::string_view s, size_t maxChars, size_t maxBytes) {
  size_t i = 0;
  for (size_t n = 0; i < s.size() && n < maxChars; ++n) {
    size_t len = decode(s, i).second;
    if (i + len > maxBytes) break;
    i += len;
  }
  return s.substr(0, i);
}

}  // namespace vorda::utf8
