// Feeds arbitrary bytes to the workbook reader: it either refuses them or
// gives rows, and whatever rows it gives can be written as a workbook that
// it reads again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/xlsx.h"
#include "store/access.h"

using namespace vorda;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Table rows;
  try {
    rows = readXLSX(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ApiErr&) {
    return 0;
  }
  rowsToCSV(rows);
  try {
    readXLSX(buildXLSX("fuzz", rows));
  } catch (const ApiErr&) {
    std::abort();  // the reader refused what the writer wrote
  }
  return 0;
}
