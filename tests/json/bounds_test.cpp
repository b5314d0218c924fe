// The bounds of a request body: each text and list within its field's bound
// (or the body's defaults), a list bound over the whole body, and a body of
// too many values refused before it is parsed. The store file keeps none of
// them: whatever was written reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "support/repeat.h"

namespace vorda {
namespace {

using testing::jsonList;
using testing::repeated;

struct Part {
  std::string name;
  NullableList<std::string> serials;
};
JSON_FIELDS(Part, JF(name, json::upTo(5)), JF(serials, json::upTo(3, json::perBody)))

struct Doc {
  std::string code;  // the default bound
  std::string note;
  std::vector<Part> parts;
  std::vector<std::string> tags;
  std::map<std::string, double> prices;
  Time at;
  json::Raw extra;
};
JSON_FIELDS(Doc, JF(code), JF(note, json::omitEmpty, json::upTo(8)), JF(parts, json::upTo(2)), JF(tags), JF(prices),
            JF(at), JF(extra))

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

TEST(BodyBounds, TextsAndListsWithinTheirFieldsBounds) {
  const std::string atBound = repeated("a", json::kTextBound);
  struct Case {
    std::string in;
    std::string msg;  // empty: taken
  } cases[] = {
      // Characters are counted, not bytes: "ghi chú!" is 8 of them in 9 bytes.
      {R"({"note":"ghi chú!"})", ""},
      {R"({"note":"ghi chú!!"})", "trường \"note\": quá dài (tối đa 8 ký tự)"},
      {R"({"Note":"ghi chú!!"})", "trường \"Note\": quá dài (tối đa 8 ký tự)"},
      {"{\"code\":" + quoted(atBound) + "}", ""},
      {"{\"code\":" + quoted(atBound + "b") + "}", "trường \"code\": quá dài (tối đa 1000 ký tự)"},
      // An escape is one character.
      {R"({"note":"\u0041\u0042\u0043\u0044\u0045\u0046\u0047\u0048"})", ""},
      {R"({"parts":[{"name":"hàng"},{"name":"máy"}]})", ""},
      {R"({"parts":[{},{},{}]})", "trường \"parts\": quá nhiều phần tử (tối đa 2)"},
      {R"({"parts":[{"name":"sáu chữ"}]})", "trường \"parts.name\": quá dài (tối đa 5 ký tự)"},
      // The serials of every part together.
      {R"({"parts":[{"serials":["1","2"]},{"serials":["3"]}]})", ""},
      {R"({"parts":[{"serials":["1","2"]},{"serials":["3","4"]}]})",
       "trường \"parts.serials\": quá nhiều phần tử (tối đa 3 trong cả yêu cầu)"},
      // Lists and maps without a bound of their own, their elements and keys.
      {"{\"tags\":" + jsonList("\"t\"", json::kItemsBound) + "}", ""},
      {"{\"tags\":" + jsonList("\"t\"", json::kItemsBound + 1) + "}", "trường \"tags\": quá nhiều phần tử (tối đa 1000)"},
      {"{\"tags\":[" + quoted(atBound + "b") + "]}", "trường \"tags\": quá dài (tối đa 1000 ký tự)"},
      {"{\"prices\":{" + quoted(atBound + "b") + ":1}}", "trường \"prices\": quá dài (tối đa 1000 ký tự)"},
      {"{\"extra\":" + jsonList("1", 600) + "}", "trường \"extra\": quá dài (tối đa 1000 ký tự)"},
  };
  for (const auto& c : cases) {
    Doc d;
    EXPECT_NO_THROW(json::decode(c.in, d)) << c.in.substr(0, 80);  // the store file takes it all
    try {
      json::decode(c.in, d, json::Bounds::Body);
      EXPECT_EQ(c.msg, "") << c.in.substr(0, 80);
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(e.what(), c.msg) << c.in.substr(0, 80);
    }
  }
}

// What a refused instant quotes is cut short, at a character.
TEST(BodyBounds, ARefusedInstantIsQuotedInPart) {
  Doc d;
  try {
    json::decode("{\"at\":\"" + repeated("ồ", 100000) + "\"}", d, json::Bounds::Body);
    ADD_FAILURE() << "taken";
  } catch (const json::DecodeError& e) {
    EXPECT_EQ(e.what(), "trường \"at\": thời điểm không hợp lệ: \"" + repeated("ồ", 13) + "…\"");
  }
}

// A list refused is not read: no element of it is made.
TEST(BodyBounds, ARefusedListIsNotRead) {
  Doc d;
  d.parts = {Part{"cũ", {}}};
  EXPECT_THROW(json::decode("{\"parts\":" + jsonList("{}", 100000) + "}", d, json::Bounds::Body), json::DecodeError);
  ASSERT_EQ(d.parts.size(), 1u);
  EXPECT_EQ(d.parts[0].name, "cũ");
}

TEST(BodyBounds, TheBodyItselfWhenItIsAListOrMap) {
  std::map<std::string, double> prices;
  const std::string three = R"({"a":1,"b":2,"c":3})";
  EXPECT_NO_THROW(json::decodeFirst(three, prices, json::Bounds::Body, json::upTo(3)));
  EXPECT_EQ(prices.size(), 3u);
  try {
    json::decodeFirst(three, prices, json::Bounds::Body, json::upTo(2));
    ADD_FAILURE() << "three members taken";
  } catch (const json::DecodeError& e) {
    EXPECT_STREQ(e.what(), "quá nhiều phần tử (tối đa 2)");
  }
  // Without a bound of its own, the default.
  std::vector<int> many;
  EXPECT_THROW(json::decodeFirst(jsonList("0", json::kItemsBound + 1), many, json::Bounds::Body), json::DecodeError);
}

TEST(BodyBounds, TooManyValuesAreRefusedBeforeTheParse) {
  const std::string refusal = "dữ liệu có quá nhiều giá trị (tối đa 2000000)";
  struct Case {
    std::string in;
    bool refused;
  } cases[] = {
      {jsonList("0", json::kValuesBound), false},
      {jsonList("0", json::kValuesBound + 1), true},
      {"{\"lines\":" + jsonList("{}", json::kValuesBound) + "}", true},
      {" \n" + jsonList("[]", json::kValuesBound / 2), false},
      // Commas and brackets inside a text are not values, escaped quotes
      // included.
      {"[\"" + repeated(",[{\\\"", json::kValuesBound) + "\"]", false},
      // Nor is anything after the first value.
      {"[0]" + jsonList("0", json::kValuesBound + 1), false},
      {"\"" + repeated(",", json::kValuesBound + 1) + "\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    if (!c.refused) {
      EXPECT_NO_THROW(json::checkValueCount(c.in));
      continue;
    }
    try {
      json::checkValueCount(c.in);
      ADD_FAILURE() << "taken";
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(e.what(), refusal);
    }
    Doc d;
    try {
      json::decodeFirst(c.in, d, json::Bounds::Body);
      ADD_FAILURE() << "decoded";
    } catch (const json::DecodeError& e) {
      EXPECT_EQ(e.what(), refusal);
    }
  }
}

}  // namespace
}  // namespace vorda
