// A run index must answer as a walk over the whole map would, whatever
// changed between the parts it was made in and between its refreshes.
#include "store/runindex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorda {
namespace {

void phoneOf(const Customer& c, std::vector<std::string>& out) {
  if (!c.phone.empty()) out.push_back(c.phone);
}

// The first customer in store order with the phone, by a walk.
std::string walked(const std::string& phone) {
  for (const auto& [id, c] : cdb().customers)
    if (c.phone == phone) return id;
  return "";
}

std::string found(const RunIndex<Customer>& index, const std::string& phone) {
  auto it = index.first(phone, [&](const Customer& c) { return c.phone == phone; });
  return it == cdb().customers.end() ? "" : it->first;
}

class RunIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { gStore = std::make_unique<DB>(); }
  void TearDown() override { gStore.reset(); }

  std::mt19937 rng{7};
  std::string pick(int n) { return std::to_string(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
  // A few changes as other requests make them: customers made (their ids
  // anywhere in the order, before the walk's place too), phones changed or
  // cleared, customers deleted.
  void change(int times) {
    auto& customers = db().customers;
    for (int i = 0; i < times; ++i) {
      const std::string id = "c" + pick(60);
      switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0: customers[id].phone = "09" + pick(8); break;
        case 1:
          if (auto it = customers.find(id); it != customers.end()) it->second.phone = "09" + pick(8);
          break;
        case 2:
          if (auto it = customers.find(id); it != customers.end()) it->second.phone.clear();
          break;
        default: customers.erase(id); break;
      }
    }
  }
  void expectAsWalked(const RunIndex<Customer>& index) {
    for (int p = 0; p < 8; ++p) {
      const std::string phone = "09" + std::to_string(p);
      EXPECT_EQ(found(index, phone), walked(phone)) << phone;
    }
  }
};

TEST_F(RunIndexTest, MadeInPartsAndKeptInStepAsAWalk) {
  for (int i = 0; i < 40; ++i) db().customers["c" + pick(60)].phone = "09" + pick(8);
  for (bool planned : {false, true}) {
    SCOPED_TRACE(planned ? "map with its cache made" : "map without a cache");
    if (planned) db().customers.plan();
    RunIndex<Customer> index(&DB::customers, phoneOf);
    int parts = 1;
    while (!index.build(3)) {
      change(2);
      ++parts;
    }
    EXPECT_GT(parts, 5);
    expectAsWalked(index);
    for (int round = 0; round < 30; ++round) {
      change(round % 5);
      // The map's cache dropped, as a whole replacement of it does: the
      // index can no longer tell what changed.
      if (round == 20) db().customers.whole();
      index.refresh();
      expectAsWalked(index);
    }
  }
}

}  // namespace
}  // namespace vorda
