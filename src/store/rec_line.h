#pragma once
// The one document line shared by every kind of document.
#include <string>
#include <vector>

#include "json/json.h"
#include "store/bounds.h"

namespace vorda {

// Base units of one batch that posting a line out took.
struct BatchAlloc {
  std::string batchId;
  double qty = 0;
  bool operator==(const BatchAlloc&) const = default;
};
JSON_FIELDS(BatchAlloc, JF(batchId, bound::word), JF(qty))

struct Line {
  std::string productId;
  std::string code;
  std::string name;
  std::string unit;
  double rate = 0;       // base units per line unit; exactly 0 counts as 1 when posting
  double qty = 0;        // in line units; on a stock take the counted difference
  double price = 0;      // per line unit
  double listPrice = 0;  // sale lines: list price per line unit
  double discount = 0;   // sale lines: discount per line unit
  double amount = 0;
  double cost = 0;  // per base unit
  bool vat = false;  // sale lines: sold with a VAT invoice (company part)
  double vatRate = 0;
  double vatAmount = 0;
  NullableList<std::string> serials;
  std::string batchCode;
  std::string expiry;  // YYYY-MM-DD or empty
  NullableList<BatchAlloc> allocs;
  std::string note;
  bool gift = false;
  double returned = 0;  // invoice lines: returned so far; purchase-order lines: received so far
  double system = 0;    // stock takes: the branch's stock when saved and when balanced
  double actual = 0;    // stock takes: the counted quantity
  bool operator==(const Line&) const = default;
};
JSON_FIELDS(Line, JF(productId, bound::word), JF(code, bound::word), JF(name, bound::name), JF(unit, bound::word),
            JF(rate), JF(qty), JF(price), JF(listPrice), JF(discount), JF(amount), JF(cost), JF(vat), JF(vatRate),
            JF(vatAmount), JF(serials, bound::serials), JF(batchCode, bound::word), JF(expiry, bound::word),
            JF(allocs, json::omitEmpty), JF(note, bound::note), JF(gift), JF(returned), JF(system), JF(actual))

}  // namespace vorda
