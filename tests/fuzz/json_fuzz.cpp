// Feeds arbitrary bytes to the JSON reader, twice over:
// - as any JSON value: whatever the reader accepts, the writer writes again
//   (every number and string in any place), the reader must accept that,
//   and reading and writing it once more gives the same text;
// - with the whole store's schema: whatever decodes must encode, and
//   decoding that output again must give the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/db.h"

using namespace vorda;

namespace {

// Writes a parsed value with our writer, members in document order.
void echo(const json::Node& n, json::Writer& w) {
  using K = json::Node::Kind;
  switch (n.kind()) {
    case K::Null: w.null(); break;
    case K::Bool: w.boolean(n.getBool()); break;
    case K::Int: w.integer(n.getInt()); break;
    case K::UInt: w.integer(n.getUInt()); break;
    case K::Double: w.number(n.getDouble()); break;
    case K::String: w.string(n.getString()); break;
    case K::Array: {
      w.raw("[");
      bool first = true;
      n.eachItem([&](json::Node item) {
        if (!first) w.raw(",");
        first = false;
        echo(item, w);
      });
      w.raw("]");
      break;
    }
    case K::Object: {
      w.raw("{");
      bool first = true;
      n.eachMember([&](std::string_view key, json::Node value) {
        if (!first) w.raw(",");
        first = false;
        w.memberKey(key);
        echo(value, w);
      });
      w.raw("}");
      break;
    }
  }
}

// The value of text as our writer writes it; nothing when the reader
// refuses the text.
bool rewritten(std::string_view text, std::string& out) {
  try {
    json::Document d = json::Document::parseFirst(text);
    json::Writer w;
    echo(d.root(), w);
    out = std::move(w.out);
    return true;
  } catch (const json::DecodeError&) {
    return false;
  }
}

void anyValue(std::string_view text) {
  std::string once, twice;
  if (!rewritten(text, once)) return;
  if (!rewritten(once, twice)) std::abort();  // the reader refused what the writer wrote
  if (twice != once) std::abort();
}

void storeSchema(std::string_view text) {
  DB d;
  try {
    json::decodeFirst(text, d);
  } catch (const json::DecodeError&) {
    return;
  }
  std::string once;
  try {
    once = json::encode(d);
  } catch (const json::EncodeError&) {
    return;  // e.g. a time beyond year 9999 cannot be written
  }
  DB again;
  try {
    json::decode(once, again);
  } catch (const json::DecodeError&) {
    std::abort();  // the reader refused what the writer wrote
  }
  if (json::encode(again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  anyValue(text);
  storeSchema(text);
  return 0;
}
