#pragma once
// The catalogue and the partners: branches, categories, products, price
// books, customer groups, customers, suppliers, delivery partners and
// promotions.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "store/bounds.h"

namespace vorda {

// Its id keys every product's stock and is the branchId of documents.
struct Branch {
  std::string id;
  std::string name;
  std::string address;
  std::string phone;
  bool operator==(const Branch&) const = default;
};
JSON_FIELDS(Branch, JF(id, bound::word), JF(name, bound::name), JF(address, bound::address), JF(phone, bound::word))

struct Category {
  std::string id;
  std::string name;
  std::string parentId;  // stored as sent; nothing fills or reads it
  bool operator==(const Category&) const = default;
};
JSON_FIELDS(Category, JF(id, bound::word), JF(name, bound::name), JF(parentId, bound::word))

// A further selling unit of a product.
struct UnitConv {
  std::string name;
  double rate = 0;   // base units in one of this unit
  double price = 0;  // price of one of this unit; 0: the product's price × rate
  std::string barcode;
  bool operator==(const UnitConv&) const = default;
};
JSON_FIELDS(UnitConv, JF(name, bound::word), JF(rate), JF(price), JF(barcode, bound::word))

// A part of a combo.
struct ComboItem {
  std::string productId;
  double qty = 0;  // base units of the part in one combo
  bool operator==(const ComboItem&) const = default;
};
JSON_FIELDS(ComboItem, JF(productId, bound::word), JF(qty))

// A quantity price break.
struct QtyPrice {
  double minQty = 0;  // base units from which the break applies
  double price = 0;   // per base unit
  bool operator==(const QtyPrice&) const = default;
};
JSON_FIELDS(QtyPrice, JF(minQty), JF(price))

struct Product {
  std::string id;
  std::string code;
  std::string barcode;
  std::string name;
  std::string categoryId;
  std::string brand;
  std::string type;    // "normal", "alias", "combo" or "service"
  std::string baseId;  // an alias: the product whose stock and cost it uses
  std::string unit;    // base unit
  NullableList<UnitConv> units;
  double cost = 0;  // per base unit
  double price = 0;  // per base unit
  double vatRate = 0;
  NullableMap<double> stock;  // branch id → base units on hand
  double minStock = 0;        // base units; 0: none
  double maxStock = 0;        // base units; 0: none
  bool trackSerial = false;
  bool trackBatch = false;
  int64_t warrantyMonths = 0;
  bool weighted = false;  // sold by weight through scale barcodes
  NullableList<ComboItem> combo;
  std::string groupCode;  // code of the variant group it was created in
  std::string attrs;      // the variant's attribute text
  std::string location;
  std::string description;
  std::string image;  // "/img/" + file name, or any link
  bool active = false;
  Time created;
  NullableList<QtyPrice> qtyPrices;  // kept as sent, null included
  bool operator==(const Product&) const = default;
};
JSON_FIELDS(Product, JF(id, bound::word), JF(code, bound::word), JF(barcode, bound::word), JF(name, bound::name),
            JF(categoryId, bound::word), JF(brand, bound::name), JF(type, bound::word), JF(baseId, bound::word),
            JF(unit, bound::word), JF(units), JF(cost), JF(price), JF(vatRate), JF(stock), JF(minStock), JF(maxStock),
            JF(trackSerial), JF(trackBatch), JF(warrantyMonths), JF(weighted), JF(combo), JF(groupCode, bound::word),
            JF(attrs, bound::name), JF(location, bound::name), JF(description, bound::text), JF(image, bound::link),
            JF(active), JF(created), JF(qtyPrices))

struct PriceBook {
  std::string id;
  std::string name;
  bool active = false;
  std::string from;  // YYYY-MM-DD, inclusive; empty: open
  std::string to;    // YYYY-MM-DD, inclusive; empty: open
  NullableMap<double> items;  // product id → price per base unit
  bool operator==(const PriceBook&) const = default;
};
JSON_FIELDS(PriceBook, JF(id, bound::word), JF(name, bound::name), JF(active), JF(from, bound::word),
            JF(to, bound::word), JF(items, bound::perProduct))

struct CustomerGroup {
  std::string id;
  std::string name;
  double discountPct = 0;  // percent off the list price
  std::string priceBookId;
  std::string note;
  bool operator==(const CustomerGroup&) const = default;
};
JSON_FIELDS(CustomerGroup, JF(id, bound::word), JF(name, bound::name), JF(discountPct), JF(priceBookId, bound::word),
            JF(note, bound::note))

struct Customer {
  std::string id;
  std::string code;
  std::string name;
  std::string phone;
  std::string email;
  std::string address;
  std::string birthday;  // YYYY-MM-DD or empty
  std::string gender;    // "Nam", "Nữ" or empty
  std::string company;
  std::string taxCode;
  std::string groupId;
  bool isDealer = false;
  int64_t creditDays = 0;  // 0: the shop default
  double creditLimit = 0;  // 0: none
  double openingDebt = 0;
  double openingRemain = 0;  // unpaid part of openingDebt
  std::string openingDue;    // YYYY-MM-DD or empty
  double points = 0;         // available
  double totalPoints = 0;    // earned in all
  std::string note;
  Time created;
  bool operator==(const Customer&) const = default;
};
JSON_FIELDS(Customer, JF(id, bound::word), JF(code, bound::word), JF(name, bound::name), JF(phone, bound::word),
            JF(email, bound::name), JF(address, bound::address), JF(birthday, bound::word), JF(gender, bound::word),
            JF(company, bound::name), JF(taxCode, bound::word), JF(groupId, bound::word), JF(isDealer), JF(creditDays),
            JF(creditLimit), JF(openingDebt), JF(openingRemain), JF(openingDue, bound::word), JF(points),
            JF(totalPoints), JF(note, bound::note), JF(created))

struct Supplier {
  std::string id;
  std::string code;
  std::string name;
  std::string phone;
  std::string email;
  std::string address;
  std::string company;
  std::string taxCode;
  int64_t creditDays = 0;
  double openingDebt = 0;
  double openingRemain = 0;  // unpaid part of openingDebt
  std::string note;
  Time created;
  bool operator==(const Supplier&) const = default;
};
JSON_FIELDS(Supplier, JF(id, bound::word), JF(code, bound::word), JF(name, bound::name), JF(phone, bound::word),
            JF(email, bound::name), JF(address, bound::address), JF(company, bound::name), JF(taxCode, bound::word),
            JF(creditDays), JF(openingDebt), JF(openingRemain), JF(note, bound::note), JF(created))

// A carrier.
struct DeliveryPartner {
  std::string id;
  std::string name;
  std::string phone;
  std::string note;
  bool operator==(const DeliveryPartner&) const = default;
};
JSON_FIELDS(DeliveryPartner, JF(id, bound::word), JF(name, bound::name), JF(phone, bound::word), JF(note, bound::note))

struct Promotion {
  std::string id;
  std::string code;
  std::string name;
  std::string type;  // "invoice", "product" or "gift"
  bool active = false;
  std::string from;  // first day YYYY-MM-DD; empty: open
  std::string to;    // last day YYYY-MM-DD; empty: open
  double minTotal = 0;     // invoice promotions: goods total from which it applies
  double discountPct = 0;  // used instead of discountAmt when not 0
  double discountAmt = 0;  // đồng per invoice, or per base unit on product promotions
  NullableList<std::string> productIds;
  NullableList<std::string> categoryIds;
  std::string buyId;
  double buyQty = 0;  // bought quantity per gift
  std::string giftId;
  double giftQty = 0;  // given quantity per gift
  NullableList<std::string> customerGroupIds;  // empty: every customer
  std::string note;
  bool operator==(const Promotion&) const = default;
};
JSON_FIELDS(Promotion, JF(id, bound::word), JF(code, bound::word), JF(name, bound::name), JF(type, bound::word),
            JF(active), JF(from, bound::word), JF(to, bound::word), JF(minTotal), JF(discountPct), JF(discountAmt),
            JF(productIds, bound::many), JF(categoryIds, bound::many), JF(buyId, bound::word), JF(buyQty),
            JF(giftId, bound::word), JF(giftQty), JF(customerGroupIds, bound::many), JF(note, bound::note))

}  // namespace vorda
