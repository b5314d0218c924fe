#pragma once
// Workbooks made part by part for the reader's tests, the parts of a
// written workbook, and LibreOffice run headless on files.
#include <string>
#include <utility>
#include <vector>

namespace vorda::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive of the parts, in order, deflated.
std::string makeZip(const Parts& parts);
// The archive's entries in order: name and inflated bytes; also whether
// every entry is deflated.
Parts unzip(const std::string& bytes, bool* allDeflated = nullptr);

// The path of soffice, empty when LibreOffice is not installed.
std::string sofficePath();
// Converts the file in dir with soffice --headless --convert-to to; the
// converted file's path, empty on failure.
std::string sofficeConvert(const std::string& file, const std::string& to, const std::string& dir,
                           const std::string& inFilter = "");

}  // namespace vorda::testing
