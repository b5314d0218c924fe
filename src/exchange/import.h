#pragma once
// Products and customers from a CSV or XLSX file: columns found by their
// header names, opening stock set through one stock take.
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

// Imports a CSV text (UTF-8, or UTF-16 with its byte-order mark) into
// products or customers. Runs under the global lock.
ImportResult importCSV(const std::string& name, std::string_view text, const User& user);
// The same for a table read from a workbook, whose number cells (numbers,
// empty for none) are read in the file's own notation.
ImportResult importTable(const std::string& name, Table table, NumberCells numbers, const User& user);

// POST /api/import/{name} with the file as the body.
Reply handleImport(Request& req, Response& res, User& user);

}  // namespace vorda
