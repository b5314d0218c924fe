#pragma once
// Products and customers from a CSV or XLSX file: columns found by their
// header names, opening stock set through one stock take.
#include <string>
#include <string_view>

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

// A number from a cell, in the Vietnamese or the English grouping style
// (2.345.678,89 or 2,345,678.89 with one kind of grouping); 0 when the
// text is no finite number.
double s2f(std::string_view text);

// Imports the table of text into products or customers. fromSheet: the text
// came from a workbook (rowsToCSV), so it is always comma-separated. Runs
// under the global lock.
ImportResult importCSV(const std::string& name, std::string_view text, const User& user, bool fromSheet = false);

// POST /api/import/{name} with the file as the body.
Reply handleImport(Request& req, Response& res, User& user);

}  // namespace vorda
