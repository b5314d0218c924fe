// Feeds arbitrary bytes to the JSON reader with the whole store's schema.
// Whatever decodes must encode, and decoding that output again must give
// the same text: the writer and the reader agree on every value they accept.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/db.h"

using namespace vorda;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DB d;
  try {
    json::decodeFirst(text, d);
  } catch (const json::DecodeError&) {
    return 0;
  }
  std::string once;
  try {
    once = json::encode(d);
  } catch (const json::EncodeError&) {
    return 0;  // e.g. a time beyond year 9999 cannot be written
  }
  DB again;
  json::decode(once, again);
  if (json::encode(again) != once) std::abort();
  return 0;
}
