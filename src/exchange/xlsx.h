#pragma once
// One-sheet workbooks written and read by hand: a ZIP container (libzip)
// holding a few XML parts (read with expat). Tables are rows of text cells,
// row 1 being the header row.
#include <string>
#include <string_view>
#include <vector>

namespace vorda {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// Caps on what the reader inflates from an uploaded workbook: each part
// and the whole archive (a small upload can unpack to gigabytes), and the
// cells it builds (a reference to column XFD pads the row with empty cells).
inline constexpr size_t kMaxXLSXPart = 64u << 20;
inline constexpr size_t kMaxXLSXTotal = 128u << 20;
inline constexpr size_t kMaxXLSXCells = 5'000'000;
// The largest sheet a spreadsheet program holds: columns A … XFD, and rows.
inline constexpr size_t kMaxXLSXColumns = 16384;
inline constexpr size_t kMaxXLSXRows = 1048576;

// The workbook's bytes: one sheet called sheetName (cut to 31 characters,
// with the characters spreadsheet programs refuse in sheet names replaced),
// row 1 styled as the header row, number-like texts stored as numbers.
std::string buildXLSX(std::string_view sheetName, const Table& rows);

// Which cells of a table read from a workbook hold numbers (a cell without
// a type, or of type "n"), one flag per cell of each row: their text is the
// number as the file writes it (12.345 is twelve point three four five),
// never a number typed in the Vietnamese style.
using NumberCells = std::vector<std::vector<bool>>;

// The cells of the workbook's first sheet; numbers, when given, learns
// which of them hold numbers. Refusals (ApiErr): not a ZIP archive (the
// archive reader's text), "File Excel không có trang tính", "File Excel quá
// lớn", a DOCTYPE or entity declaration, a column past XFD or more rows
// than a sheet holds, malformed XML (the XML reader's text).
Table readXLSX(std::string_view bytes, NumberCells* numbers = nullptr);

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
