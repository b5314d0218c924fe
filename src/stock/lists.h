#pragma once
// The serial (IMEI) and batch lists: the records with the names that go
// with them, for the serial and warranty screen, the serial pickers and
// the expiry screen.
#include <string>
#include <vector>

#include "json/json.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// A serial record with its product's and customer's names.
struct SerialRow : Serial {
  std::string productName;  // empty when the product no longer exists
  std::string productCode;
  std::string customerName;  // empty when none or not found
  std::string customerPhone;
};
JSON_FIELDS(SerialRow, JBASE(Serial), JF(productName), JF(productCode), JF(customerName), JF(customerPhone))

// A batch with its product's names and the days left to its expiry.
struct BatchRow : Batch {
  std::string productName;
  std::string productCode;
  int64_t days = 0;  // negative once expired; 99999 without expiry
};
JSON_FIELDS(BatchRow, JBASE(Batch), JF(productName), JF(productCode), JF(days))

// Filters of the serial list; each empty one lets everything through.
struct SerialFilter {
  std::string q;  // search text
  std::string product, status, branch;
};
// The matching serials, newest first, at most 1000.
std::vector<SerialRow> listSerials(const SerialFilter& f);
// The batches with something left, of the product and branch when given,
// soonest expiry first.
std::vector<BatchRow> listBatches(const std::string& product, const std::string& branch);

// GET /api/serials?q=&product=&status=&branch=
Reply handleListSerials(Request& req, Response& res, User& u);
// GET /api/batches?product=&branch=
Reply handleListBatches(Request& req, Response& res, User& u);

}  // namespace vorda
