#pragma once
// The catalogue and the partners: branches, categories, products, price
// books, customer groups, customers, suppliers, delivery partners and
// promotions.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"

namespace vorda {

// Its id keys every product's stock and is the branchId of documents.
struct Branch {
  std::string id;
  std::string name;
  std::string address;
  std::string phone;
  bool operator==(const Branch&) const = default;
};
JSON_FIELDS(Branch, JF(id), JF(name), JF(address), JF(phone))

struct Category {
  std::string id;
  std::string name;
  std::string parentId;  // stored as sent; nothing fills or reads it
  bool operator==(const Category&) const = default;
};
JSON_FIELDS(Category, JF(id), JF(name), JF(parentId))

// A further selling unit of a product.
struct UnitConv {
  std::string name;
  double rate = 0;   // base units in one of this unit
  double price = 0;  // price of one of this unit; 0: the product's price × rate
  std::string barcode;
  bool operator==(const UnitConv&) const = default;
};
JSON_FIELDS(UnitConv, JF(name), JF(rate), JF(price), JF(barcode))

// A part of a combo.
struct ComboItem {
  std::string productId;
  double qty = 0;  // base units of the part in one combo
  bool operator==(const ComboItem&) const = default;
};
JSON_FIELDS(ComboItem, JF(productId), JF(qty))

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
JSON_FIELDS(Product, JF(id), JF(code), JF(barcode), JF(name), JF(categoryId), JF(brand), JF(type), JF(baseId),
            JF(unit), JF(units), JF(cost), JF(price), JF(vatRate), JF(stock), JF(minStock), JF(maxStock),
            JF(trackSerial), JF(trackBatch), JF(warrantyMonths), JF(weighted), JF(combo), JF(groupCode), JF(attrs),
            JF(location), JF(description), JF(image), JF(active), JF(created), JF(qtyPrices))

struct PriceBook {
  std::string id;
  std::string name;
  bool active = false;
  std::string from;  // YYYY-MM-DD, inclusive; empty: open
  std::string to;    // YYYY-MM-DD, inclusive; empty: open
  NullableMap<double> items;  // product id → price per base unit
  bool operator==(const PriceBook&) const = default;
};
JSON_FIELDS(PriceBook, JF(id), JF(name), JF(active), JF(from), JF(to), JF(items))

struct CustomerGroup {
  std::string id;
  std::string name;
  double discountPct = 0;  // percent off the list price
  std::string priceBookId;
  std::string note;
  bool operator==(const CustomerGroup&) const = default;
};
JSON_FIELDS(CustomerGroup, JF(id), JF(name), JF(discountPct), JF(priceBookId), JF(note))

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
JSON_FIELDS(Customer, JF(id), JF(code), JF(name), JF(phone), JF(email), JF(address), JF(birthday), JF(gender),
            JF(company), JF(taxCode), JF(groupId), JF(isDealer), JF(creditDays), JF(creditLimit), JF(openingDebt),
            JF(openingRemain), JF(openingDue), JF(points), JF(totalPoints), JF(note), JF(created))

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
JSON_FIELDS(Supplier, JF(id), JF(code), JF(name), JF(phone), JF(email), JF(address), JF(company), JF(taxCode),
            JF(creditDays), JF(openingDebt), JF(openingRemain), JF(note), JF(created))

// A carrier.
struct DeliveryPartner {
  std::string id;
  std::string name;
  std::string phone;
  std::string note;
  bool operator==(const DeliveryPartner&) const = default;
};
JSON_FIELDS(DeliveryPartner, JF(id), JF(name), JF(phone), JF(note))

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
JSON_FIELDS(Promotion, JF(id), JF(code), JF(name), JF(type), JF(active), JF(from), JF(to), JF(minTotal),
            JF(discountPct), JF(discountAmt), JF(productIds), JF(categoryIds), JF(buyId), JF(buyQty), JF(giftId),
            JF(giftQty), JF(customerGroupIds), JF(note))

}  // namespace vorda
