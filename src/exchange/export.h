#pragma once
// The shop's invoices, products, customers and suppliers as a CSV or XLSX
// download, the two import templates with one sample row each, and the
// tables a screen shows as a workbook.
#include <string>
#include <string_view>

#include "exchange/xlsx.h"
#include "server/http.h"

namespace vorda {

struct User;

// The shortest decimal text that reads back as x, never in exponent form
// and without grouping: 1234.5, 6000, 0.1.
std::string f2s(double x);

// The table of an export or template, header row first. Refusals (ApiErr):
// "Không hỗ trợ" for an unknown name, "Không có quyền" for a user who may
// not see it. Runs under the global lock.
Table exportTable(const std::string& name, const User& user);

// The table as CSV: "," between fields, a line feed after every record,
// a cell a spreadsheet would run as a formula written as text (guardCell),
// a field quoted only when it must be (separator, quote, line break,
// leading white space, or exactly "\.").
std::string tableCSV(const Table& rows);

// Writes the export into the reply: XLSX when format is "xlsx", CSV (with
// a byte-order mark) otherwise, as an attachment named after the export
// and today's date; the file is written with the lock let go of. Refusals
// come before anything is written.
void exportCSV(Response& res, const std::string& name, const User& user, const std::string& format);

// GET /api/export/{name}?format=
Reply handleExport(Request& req, Response& res, User& user);

// A text as a file name: accents removed, then every run of characters
// other than A-Z, a-z, 0-9, "_" and "-" replaced by one "-"; at most 120
// characters.
std::string safeName(std::string_view s);

// POST /api/xlsx {name, sheet, rows}: the cells of a screen's tables as a
// one-sheet workbook, downloaded under the cleaned name. Reads nothing
// from the store, and holds no lock; a table past a sheet's bounds
// (exchange/sheet.h) is refused.
Reply handleExportTable(Request& req, Response& res, User& user);

}  // namespace vorda
