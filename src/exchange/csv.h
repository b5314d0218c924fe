#pragma once
// Reading CSV text as spreadsheet programs and hand-made files write it.
#include <optional>
#include <string>
#include <string_view>

#include "exchange/sheet.h"

namespace vorda {

// The separator a CSV file uses, from its first line: ";" when it holds more
// semicolons than commas, else a tab when it holds more tabs than commas,
// else ",".
char csvSeparator(std::string_view text);

// Text saved as UTF-16 with its byte-order mark (FF FE little-endian, as
// Excel's "Unicode Text" writes it, or FE FF big-endian) as UTF-8 without
// the mark; nothing for text without such a mark. An unpaired surrogate or
// a lone last byte becomes U+FFFD.
std::optional<std::string> fromUTF16(std::string_view bytes);

// The records of CSV text, leniently: records may differ in length, a quote
// may stand inside an unquoted field and a lone quote inside a quoted one,
// leading spaces stay, blank lines are skipped, a carriage return before a
// line feed is dropped. Nothing when a quoted field never ends; a refusal
// (ApiErr) past the Sheet's bounds.
std::optional<Sheet> readCSV(std::string_view text, char sep);

// A cell that a spreadsheet program opening a CSV file would take for a
// formula: one starting with "=", "+", "-", "@", a tab or a carriage
// return (after any apostrophes), unless it is a plain number such as -5.
// guardCell writes such a cell after an apostrophe, the mark spreadsheet
// programs give a text; unguardCell reads a cell back as it was before, so
// that an exported file imports unchanged.
std::string guardCell(std::string_view cell);
std::string_view unguardCell(std::string_view cell);

}  // namespace vorda
