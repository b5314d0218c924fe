// Whatever the writer writes, the reader reads back as the same value:
// random doubles of every kind and random strings of every troublesome
// byte, checked against rules stated here independently of the codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"

namespace vorda {
namespace {

struct Holder {
  double amount = 0;
  std::string text;
  std::map<std::string, double> byKey;
};
JSON_FIELDS(Holder, JF(amount), JF(text), JF(byKey))

double fromBits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// Finite doubles from every family that the writer treats apart.
std::vector<double> randomDoubles(std::mt19937_64& rng, size_t n) {
  std::vector<double> out;
  std::uniform_int_distribution<int> family(0, 7), small(-4096, 4096), exp10(19, 21);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  while (out.size() < n) {
    double d = 0;
    switch (family(rng)) {
      case 0:
      case 1: d = fromBits(rng()); break;  // any exponent, sign and fraction
      case 2: d = fromBits(rng() & 0x800FFFFFFFFFFFFFull); break;  // subnormal
      case 3: d = std::ldexp(1.0, 53) + small(rng); break;
      case 4: d = std::ldexp(1.0, 64) + double(small(rng)) * 4096; break;
      case 5: d = std::trunc(unit(rng) * std::pow(10.0, exp10(rng))); break;  // whole, 1e19..1e22
      case 6: d = std::nextafter(rng() % 2 ? 1e21 : 1e-6, (rng() % 2) ? 0.0 : INFINITY); break;
      case 7: d = double(int64_t(rng())) / double(1 + rng() % 1000); break;
    }
    if (!std::isfinite(d)) continue;
    out.push_back(rng() % 2 ? -d : d);
  }
  return out;
}

// Equal values are equal bits, but for zero: every zero reads as +0.
TEST(JsonRoundTrip, RandomDoublesReadBackTheSame) {
  std::mt19937_64 rng(20240531);
  for (double d : randomDoubles(rng, 200000)) {
    const std::string text = json::encode(d);
    double back = 1;
    ASSERT_NO_THROW(json::decode(text, back)) << text;
    ASSERT_EQ(back, d) << text;
    // Exponent form exactly outside [1e-6, 1e21).
    const double a = std::fabs(d);
    const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
    ASSERT_EQ(text.find('e') != std::string::npos, exponent) << text;
  }
}

TEST(JsonRoundTrip, DoublesInsideARecord) {
  std::mt19937_64 rng(7);
  auto values = randomDoubles(rng, 2000);
  Holder h;
  for (size_t i = 0; i < values.size(); ++i) h.byKey["k" + std::to_string(i)] = values[i];
  h.amount = values.front();
  const std::string text = json::encode(h);
  Holder back;
  json::decode(text, back);
  ASSERT_EQ(back.byKey.size(), h.byKey.size());
  for (const auto& [k, v] : h.byKey) ASSERT_EQ(back.byKey[k], v) << k;
  EXPECT_EQ(json::encode(back), text);
}

// The code point of the UTF-8 sequence at s[i] (its length in len), or -1
// when the bytes there are no valid sequence: the shortest form only, no
// surrogates, nothing above U+10FFFF.
long decodeAt(const std::string& s, size_t i, size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  long cp;
  if (c < 0x80) {
    len = 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07;
  } else {
    return -1;
  }
  if (i + len > s.size()) return -1;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  static const long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

// s with each byte that starts no valid sequence replaced by U+FFFD.
std::string replacedInvalid(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    if (decodeAt(s, i, len) < 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

// Pieces of text that need care on the way out or in.
const std::vector<std::string> kPieces = {
    "a", "Z", " ", "đ", "Ư", "€", "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "<", ">", "&", "\"", "\\",
    "/", std::string(1, '\0'), "\x01", "\n", "\r", "\t", "\x1f", "\x7f", "\x80", "\xBF", "\xC0\xAF", "\xC3",
    "\xE2\x80", "\xED\xA0\x80", "\xED\xBF\xBF", "\xEF\xBF\xBD", "\xF4\x90\x80\x80", "\xF5", "\xFF", "\\u0041",
};

TEST(JsonRoundTrip, RandomStringsComeBackWithInvalidBytesReplaced) {
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1), length(0, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (size_t n = length(rng); n > 0; --n) s += kPieces[piece(rng)];
    const std::string text = json::encode(s);
    // What goes out is valid UTF-8 with none of the characters that must
    // be escaped left bare.
    ASSERT_EQ(replacedInvalid(text), text);
    for (const char* bare : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
      ASSERT_EQ(text.find(bare), std::string::npos) << text;
    for (char ch : text) ASSERT_GE(static_cast<unsigned char>(ch), 0x20) << text;
    std::string back;
    ASSERT_NO_THROW(json::decode(text, back)) << text;
    ASSERT_EQ(back, replacedInvalid(s)) << text;
    // As a key, inside a record.
    Holder h;
    h.text = s;
    h.byKey[s] = 1;
    Holder hb;
    json::decode(json::encode(h), hb);
    ASSERT_EQ(hb.text, replacedInvalid(s));
    ASSERT_EQ(hb.byKey.count(replacedInvalid(s)), 1u);
  }
}

// Text with escaped UTF-16 units, as other writers send it: a high
// surrogate followed by a low one is one character, every other surrogate
// reads as U+FFFD.
TEST(JsonRoundTrip, RandomSurrogateEscapesReadAsPairsOrReplacement) {
  std::mt19937_64 rng(5);
  auto utf8 = [](long cp) {
    std::string o;
    if (cp < 0x80) {
      o += char(cp);
    } else if (cp < 0x800) {
      o += char(0xC0 | (cp >> 6)), o += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      o += char(0xE0 | (cp >> 12)), o += char(0x80 | ((cp >> 6) & 0x3F)), o += char(0x80 | (cp & 0x3F));
    } else {
      o += char(0xF0 | (cp >> 18)), o += char(0x80 | ((cp >> 12) & 0x3F));
      o += char(0x80 | ((cp >> 6) & 0x3F)), o += char(0x80 | (cp & 0x3F));
    }
    return o;
  };
  const unsigned kinds[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0x0041, 0x00E9, 0xFFFD};
  for (int round = 0; round < 20000; ++round) {
    std::vector<unsigned> units;
    for (size_t n = rng() % 8; n > 0; --n) units.push_back(kinds[rng() % std::size(kinds)]);
    std::string json = "\"";
    for (unsigned u : units) {
      char esc[8];
      std::snprintf(esc, sizeof esc, rng() % 2 ? "\\u%04x" : "\\u%04X", u);
      json += esc;
      if (rng() % 4 == 0) json += "\\\\u";  // an escaped backslash: text, no escape
    }
    json += "\"";
    // The expected value, unit by unit.
    std::string want;
    std::vector<std::string> parts;  // units and "\\u" text, in order
    for (size_t i = 1; i + 1 < json.size();) {
      if (json.compare(i, 3, "\\\\u") == 0) {
        parts.push_back("\\u");
        i += 3;
      } else {
        parts.push_back(json.substr(i, 6));
        i += 6;
      }
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] == "\\u") {
        want += "\\u";
        continue;
      }
      const long u = std::stol(parts[i].substr(2), nullptr, 16);
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < parts.size() && parts[i + 1] != "\\u") {
        const long lo = std::stol(parts[i + 1].substr(2), nullptr, 16);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          want += utf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          ++i;
          continue;
        }
      }
      want += (u >= 0xD800 && u <= 0xDFFF) ? utf8(0xFFFD) : utf8(u);
    }
    std::string back;
    ASSERT_NO_THROW(json::decode(json, back)) << json;
    ASSERT_EQ(back, want) << json;
    std::string again;
    json::decode(json::encode(back), again);
    ASSERT_EQ(again, want) << json;
  }
}

}  // namespace
}  // namespace vorda
