#pragma once
// Products and customers from a CSV or XLSX file: columns found by their
// header names, opening stock set through one stock take.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/xlsx.h"
#include "json/json.h"
#include "server/http.h"

namespace vorda {

struct User;

struct ImportResult {
  int64_t added = 0;
  int64_t updated = 0;
  NullableList<std::string> errors;  // "Dòng %d: %s"; null when none
};
JSON_FIELDS(ImportResult, JF(added), JF(updated), JF(errors))

// A number typed into a cell, in the Vietnamese or the English grouping
// style: 2.345.678,89 and 2,345,678.89 (where both marks appear, the last
// one is the decimal point), 1.234 and 1,234 (one mark before exactly three
// digits groups thousands), 1,5 and 1.5. 0 for an empty text; nothing for a
// text that is no finite number.
std::optional<double> s2f(std::string_view text);

// POST /api/import/{name} with the file as the body: a CSV text (UTF-8, or
// UTF-16 with its byte-order mark) or a workbook, into products or
// customers. The file is read and checked with the lock let go of, and its
// records applied in order, in steps that let every other request in
// between them: what other requests change meanwhile is seen by the records
// after it, and otherwise the result is that of the whole file applied at
// once.
Reply handleImport(Request& req, Response& res, User& user);

// How long each step holds the lock (15 ms; 0: a step per record).
void TEST_setImportStep(std::chrono::nanoseconds step);

}  // namespace vorda
