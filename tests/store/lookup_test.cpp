// The lookups must answer as a walk over the whole map would, however the
// store came to hold its records: built by hand, loaded, or grown through
// the note functions.
#include "store/lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorda {
namespace {

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override { gStore = std::make_unique<DB>(); }
  void TearDown() override { gStore.reset(); }

  static Invoice& addInvoice(const std::string& id, const std::string& code, const std::string& customer,
                             bool note) {
    Invoice inv;
    inv.id = id;
    inv.code = code;
    inv.customerId = customer;
    Invoice& stored = db().invoices[id] = inv;
    if (note) noteInvoice(stored);
    return stored;
  }
  static Serial& addSerial(const std::string& id, const std::string& number, const std::string& product) {
    Serial s;
    s.id = id;
    s.serial = number;
    s.productId = product;
    return db().serials[id] = s;
  }
  static std::vector<std::string> idsOf(const std::string& customer) {
    std::vector<std::string> out;
    for (const Invoice* inv : invoicesOf(customer)) out.push_back(inv->id);
    return out;
  }
};

TEST_F(LookupTest, InvoicesFoundByCodeAndCustomerInStoreOrder) {
  addInvoice("i3", "HD000003", "c1", false);
  addInvoice("i1", "HD000001", "c1", false);
  addInvoice("i2", "HD000002", "c2", false);
  addInvoice("i4", "HD000004", "", false);
  EXPECT_TRUE(invoiceCodeTaken("HD000001"));
  EXPECT_FALSE(invoiceCodeTaken("HD000009"));
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i1", "i3"}));
  EXPECT_TRUE(idsOf("").empty());

  // Kept in step: a noted invoice whose id sorts before the others.
  addInvoice("i0", "HD000010", "c1", true);
  EXPECT_TRUE(invoiceCodeTaken("HD000010"));
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i0", "i1", "i3"}));
}

TEST_F(LookupTest, ChangesMadeWithoutANoteAreNeverMissed) {
  addInvoice("i1", "HD000001", "c1", true);
  addInvoice("i2", "HD000002", "c1", true);
  ASSERT_EQ(idsOf("c1").size(), 2u);

  // Added behind the lookups' back: the size tells.
  addInvoice("i5", "HD000005", "c1", false);
  EXPECT_TRUE(invoiceCodeTaken("HD000005"));
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i1", "i2", "i5"}));

  // Changed in place: the old answers no longer hold, noted or not; the
  // new ones hold once noted.
  db().invoices["i2"].customerId = "c2";
  db().invoices["i1"].code = "HD000100";
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i1", "i5"}));
  EXPECT_FALSE(invoiceCodeTaken("HD000001"));
  noteInvoice(db().invoices["i1"]);
  noteInvoice(db().invoices["i2"]);
  EXPECT_TRUE(invoiceCodeTaken("HD000100"));
  EXPECT_EQ(idsOf("c2"), (std::vector<std::string>{"i2"}));

  // Removed: nothing points at it any more.
  db().invoices.erase("i5");
  EXPECT_FALSE(invoiceCodeTaken("HD000005"));
  EXPECT_EQ(idsOf("c1"), (std::vector<std::string>{"i1"}));
}

TEST_F(LookupTest, SerialsByNumberInStoreOrder) {
  addSerial("s2", "IMEI1", "p2");
  addSerial("s1", "IMEI1", "p1");
  addSerial("s3", "IMEI2", "p1");
  auto numbered = [](const std::string& n) {
    std::vector<std::string> out;
    for (const Serial* s : serialsNumbered(n)) out.push_back(s->id);
    return out;
  };
  EXPECT_EQ(numbered("IMEI1"), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(numbered("imei1").empty());

  noteSerial(addSerial("s0", "IMEI1", "p3"));
  EXPECT_EQ(numbered("IMEI1"), (std::vector<std::string>{"s0", "s1", "s2"}));
  db().serials["s1"].serial = "IMEI9";
  EXPECT_EQ(numbered("IMEI1"), (std::vector<std::string>{"s0", "s2"}));
}

}  // namespace
}  // namespace vorda
