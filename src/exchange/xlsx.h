#pragma once
// One-sheet workbooks written and read by hand: a ZIP container (libzip)
// holding a few XML parts (read with expat). Tables are rows of text cells,
// row 1 being the header row.
#include <string>
#include <string_view>

#include "exchange/sheet.h"

namespace vorda {

// Caps on what the reader inflates from an uploaded workbook: each part
// and the whole archive (a small upload can unpack to gigabytes). What it
// builds of them is bounded by the Sheet (exchange/sheet.h).
inline constexpr size_t kMaxXLSXPart = 64u << 20;
inline constexpr size_t kMaxXLSXTotal = 128u << 20;
// How deeply a part's elements may nest: the parts read have a shallow
// shape (worksheet, sheetData, row, c, is, t), and every open element costs
// the parser memory.
inline constexpr size_t kMaxXMLDepth = 64;

// The workbook's bytes: one sheet called sheetName (cut to 31 characters,
// with the characters spreadsheet programs refuse in sheet names replaced),
// row 1 styled as the header row, number-like texts stored as numbers.
std::string buildXLSX(std::string_view sheetName, const Table& rows);

// The cells of the workbook's first sheet; a cell without a type, or of
// type "n", holds a number (Sheet::number). Refusals (ApiErr): not a ZIP
// archive (the archive reader's text), "File Excel không có trang tính",
// "File Excel quá lớn", a DOCTYPE or entity declaration, elements nested
// past kMaxXMLDepth, a column past XFD, a sheet past the Sheet's bounds,
// malformed XML (the XML reader's text).
Sheet readXLSX(std::string_view bytes);

// Every cell quoted, quotes doubled, "," between cells, each row ended by a
// line feed.
std::string rowsToCSV(const Table& rows);
// The CSV field of cell in double quotes, inner quotes doubled.
void appendQuoted(std::string& out, std::string_view cell);

// Text escaped for XML character data; characters XML does not allow (and
// invalid UTF-8) become U+FFFD.
std::string xmlEsc(std::string_view s);

// The column letters of the 1-based column n: 1 → A, 27 → AA.
std::string colName(size_t n);

// A sheet name spreadsheet programs accept: at most 31 characters, none of
// []:*?/\ (each replaced by "_"), never empty.
std::string sheetNameOf(std::string_view name);

}  // namespace vorda
