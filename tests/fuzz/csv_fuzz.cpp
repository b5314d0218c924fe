// Feeds arbitrary bytes to the CSV reader with each separator it detects,
// as they are and (when they begin with a UTF-16 byte-order mark) decoded
// from UTF-16: whatever records it gives, written back with every cell
// quoted, read again as the same records (unless a cell holds a carriage
// return before a line feed, which the reader always drops).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/csv.h"
#include "exchange/xlsx.h"
#include "store/access.h"

using namespace vorda;

namespace {

// The records of text, or nothing when the reader gives none or refuses.
std::optional<Table> records(std::string_view text, char sep) {
  try {
    if (auto sheet = readCSV(text, sep)) return sheet->table();
  } catch (const ApiErr&) {
  }
  return std::nullopt;
}

void readBack(std::string_view text) {
  for (char sep : {',', ';', '\t', csvSeparator(text)}) {
    auto rows = records(text, sep);
    if (!rows) continue;
    bool crlf = false;
    for (const Row& r : *rows)
      for (const std::string& cell : r) crlf = crlf || cell.find("\r\n") != std::string::npos;
    if (crlf) continue;
    auto again = records(rowsToCSV(*rows), ',');
    if (!again || *again != *rows) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  readBack(text);
  if (std::optional<std::string> wide = fromUTF16(text)) readBack(*wide);
  return 0;
}
