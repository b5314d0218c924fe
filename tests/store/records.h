#pragma once
// Shared by the record tests: decoding a text into a record and writing it
// again must give the same bytes.
#include <string>
#include <string_view>

#include "json/json.h"

namespace vorda {

// The text decoded as a T and encoded again.
template <class T>
std::string reencode(std::string_view text) {
  T v;
  json::decode(text, v);
  return json::encode(v);
}

}  // namespace vorda
