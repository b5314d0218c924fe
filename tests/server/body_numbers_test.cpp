// Numbers in request bodies stay far below what the store could not save:
// a body with a larger one is refused before anything changes, and the shop
// keeps saving and answering.
#include <gtest/gtest.h>

#include "support/http_fixture.h"

namespace vorda {
namespace {

using BodyNumbers = testing::HttpTest;

TEST_F(BodyNumbers, AProductPricedBeyondTheBoundIsNotStored) {
  struct Case {
    const char* body;
    const char* field;  // as the body names it
  } cases[] = {
      {R"({"name":"big","price":1e20})", "price"},
      {R"({"name":"big","price":100000000000000000000})", "price"},
      {R"({"name":"big","Price":-1e16})", "Price"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf(post("/api/products", c.body)),
              std::string("Dữ liệu gửi lên không hợp lệ: trường \"") + c.field + "\": số quá lớn")
        << c.body;
  EXPECT_EQ(get("/api/products")->body, "[]\n");
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_TRUE(db().products.empty());
    EXPECT_EQ(db().seq.count("SP"), 0u);  // no code was drawn either
  }
  // At the bound the price is taken.
  EXPECT_EQ(as<Product>(post("/api/products", R"({"name":"dear","price":1e15})")).price, 1e15);
}

TEST_F(BodyNumbers, CashEntriesThatWouldAddUpToInfinityAreRefused) {
  ASSERT_EQ(post("/api/cash", R"({"kind":"thu","amount":50000})")->status, 200);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(errorOf(post("/api/cash", R"({"kind":"thu","amount":1.79e308})")),
              "Dữ liệu gửi lên không hợp lệ: trường \"amount\": số quá lớn");
  auto list = as<std::map<std::string, json::Raw>>(get("/api/cash"));
  EXPECT_EQ(list["thu"].text, "50000");
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().cash.size(), 1u);
  EXPECT_NO_THROW(json::encode(db()));  // the store can still be saved
}

}  // namespace
}  // namespace vorda
