// Feeds arbitrary bytes to the workbook reader: it either refuses them or
// gives rows, with a number flag for each of their cells, and whatever rows
// it gives can be written as a workbook that it reads again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/xlsx.h"
#include "store/access.h"

using namespace vorda;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sheet sheet;
  try {
    sheet = readXLSX(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ApiErr&) {
    return 0;
  }
  Table rows = sheet.table();
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) (void)sheet.number(r, c);
  rowsToCSV(rows);
  try {
    readXLSX(buildXLSX("fuzz", rows));
  } catch (const ApiErr&) {
    std::abort();  // the reader refused what the writer wrote
  }
  return 0;
}
