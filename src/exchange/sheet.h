#pragma once
// Tables as text cells: the plain form the writers take (rows of strings),
// and the compact form the readers of uploaded files give (Sheet).
//
// An upload of a few kilobytes must never unpack into gigabytes: a workbook
// may show one shared string in a million cells, or pad a row out to a far
// column. A Sheet keeps every text once, in one buffer (a shared string
// once, however many cells show it), and each cell is a view of it; rows,
// cells, columns and the text the cells show together are counted as they
// are added and refused (ApiErr) past their bounds, before they cost more.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vorda {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// The bounds of a sheet read from a file: the rows and columns (A … XFD) a
// spreadsheet program holds, the cells, and the text: what the cells show
// together, and what the sheet keeps. More text than a CSV upload could
// carry is no shop's table.
inline constexpr size_t kMaxSheetRows = 1048576;
inline constexpr size_t kMaxSheetColumns = 16384;
inline constexpr size_t kMaxSheetCells = 5'000'000;
inline constexpr size_t kMaxSheetText = 64u << 20;

// Counts a table's rows and cells as they come, refusing (ApiErr) past
// the same bounds: a table a screen sends to be written as a workbook.
class TableBounds {
 public:
  void row(size_t cells);

 private:
  size_t rows_ = 0, cells_ = 0;
};

class Sheet {
 public:
  // A text the sheet keeps, for cells to show.
  struct Text {
    uint32_t at = 0, size = 0;
  };

  size_t rows() const { return starts_.size(); }
  // The cells of a row.
  size_t width(size_t row) const;
  // The cell's text; empty beyond the end of its row.
  std::string_view cell(size_t row, size_t col) const;
  // Whether a workbook stored the cell as a number: its text is then the
  // number as the file writes it (12.345 is twelve point three four five).
  bool number(size_t row, size_t col) const;
  // The same cells as plain rows.
  Table table() const;

  // Building, row by row; each step refuses past its bound. reserveText
  // spares the copies of a growing buffer when the text's size is known.
  void reserveText(size_t bytes);
  void addRow();
  Text keep(std::string_view text);
  void addCell(Text text, bool number = false);
  void addCell(std::string_view text) { addCell(keep(text)); }
  // Empty cells until the current row holds width cells.
  void padRow(size_t width);

 private:
  struct Cell {
    uint32_t at = 0;
    uint32_t size : 31 = 0;
    uint32_t number : 1 = 0;
  };
  const Cell* find(size_t row, size_t col) const;

  std::string text_;
  // In blocks: never a copy of them all as they grow.
  std::deque<Cell> cells_;
  std::vector<uint32_t> starts_;  // each row's first cell
  size_t shown_ = 0;              // the text all cells show together
};

}  // namespace vorda
