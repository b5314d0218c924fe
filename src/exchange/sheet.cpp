/*
 * Builds and reads a table whose text lies in one buffer, each cell holding only an offset and a
 * length into it. A reader adds a row, then cells to that last row, keeping each text first or
 * padding over skipped columns. Lookups go through the index of each row's first cell, so rows can
 * only be filled in order. Every bound is checked before the storage it guards grows, and
 * TableBounds applies the row, column and cell bounds to tables held elsewhere.
 */
#include "exchange/sheet.h"

#include <fmt/format.h>

#include <algorithm>

#include "store/access.h"

namespace vorda {

namespace {

ApiErr tooManyRows() { return fail(fmt::format("Bảng tính có quá nhiều dòng (tối đa {})", kMaxSheetRows)); }
ApiErr tooWide() { return fail(fmt::format("Bảng tính có dòng quá nhiều cột (tối đa {})", kMaxSheetColumns)); }
ApiErr tooManyCells() { return fail(fmt::format("Bảng tính có quá nhiều ô (tối đa {})", kMaxSheetCells)); }
ApiErr tooMuchText() { return fail("Bảng tính chứa quá nhiều chữ (tối đa 64 MiB)"); }

}  // namespace

void TableBounds::row(size_t cells) {
  if (++rows_ > kMaxSheetRows) throw tooManyRows();
  if (cells > kMaxSheetColumns) throw tooWide();
  cells_ += cells;
  if (cells_ > kMaxSheetCells) throw tooManyCells();
}

size_t Sheet::width(size_t row) const {
  // A row ends where the next begins, and the last one at the end of cells_: starts 0 and 3 with 5
  // cells give widths 3 and 2. The row must exist.
  size_t end = row + 1 < starts_.size() ? starts_[row + 1] : cells_.size();
  return end - starts_[row];
}

const Sheet::Cell* Sheet::find(size_t row, size_t col) const {
  return col < width(row) ? &cells_[starts_[row] + col] : nullptr;
}

std::string_view Sheet::cell(size_t row, size_t col) const {
  const Cell* c = find(row, col);
  return c ? std::string_view(text_).substr(c->at, c->size) : std::string_view();
}

bool Sheet::number(size_t row, size_t col) const {
  const Cell* c = find(row, col);
  return c && c->number;
}

Table Sheet::table() const {
  Table out(rows());
  for (size_t r = 0; r < rows(); ++r)
    for (size_t c = 0; c < width(r); ++c) out[r].emplace_back(cell(r, c));
  return out;
}

void Sheet::reserveText(size_t bytes) { text_.reserve(std::min(bytes, kMaxSheetText)); }

void Sheet::addRow() {
  if (starts_.size() >= kMaxSheetRows) throw tooManyRows();
  starts_.push_back(uint32_t(cells_.size()));
}

Sheet::Text Sheet::keep(std::string_view text) {
  if (text.empty()) return {};
  // text_ never passes the bound, so the subtraction cannot wrap. The bound also keeps offsets and
  // sizes within Cell's 32 and 31 bits.
  if (text.size() > kMaxSheetText - text_.size()) throw tooMuchText();
  Text t{uint32_t(text_.size()), uint32_t(text.size())};
  text_ += text;
  return t;
}

void Sheet::addCell(Text text, bool number) {
  if (starts_.empty()) addRow();
  if (width(starts_.size() - 1) >= kMaxSheetColumns) throw tooWide();
  if (cells_.size() >= kMaxSheetCells) throw tooManyCells();
  // A shared text counts each time a cell shows it.
  if (text.size > kMaxSheetText - shown_) throw tooMuchText();
  shown_ += text.size;
  Cell c;
  c.at = text.at;
  c.size = text.size;
  c.number = number;
  cells_.push_back(c);
}

void Sheet::padRow(size_t width) {
  if (starts_.empty()) addRow();
  while (this->width(starts_.size() - 1) < width) addCell(Text{});
}

}  // namespace vorda
