/*
 * Reads CSV text into a Sheet and marks cells that a spreadsheet would run as formulas. An import
 * converts UTF-16 first, since the separator guess and the parser work on single bytes, then hands
 * the guessed separator to the parser. The guard stands apart from parsing: the export guards a
 * cell before quoting it, and the import unguards it after parsing. The functions share no state.
 */
#include "exchange/csv.h"

#include <algorithm>

#include "store/utf8.h"

namespace vorda {

char csvSeparator(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  // Quotes are not looked at, so a comma inside a quoted header name counts too.
  auto count = [&](char c) { return std::count(first.begin(), first.end(), c); };
  auto commas = count(',');
  if (count(';') > commas) return ';';
  if (count('\t') > commas) return '\t';
  return ',';
}

std::optional<std::string> fromUTF16(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  bool little = b[0] == 0xFF && b[1] == 0xFE;
  if (!little && !(b[0] == 0xFE && b[1] == 0xFF)) return std::nullopt;
  auto unit = [&](size_t i) -> char32_t { return little ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1]; };
  std::string out;
  // Two bytes of UTF-16 become at most three of UTF-8, so the text never outgrows this.
  out.reserve(bytes.size() * 3 / 2);
  size_t i = 2, n = bytes.size();
  for (; i + 1 < n; i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A high surrogate without its low half ends here; the unit after it is still read on its own.
    utf8::append(out, u >= 0xD800 && u < 0xE000 ? utf8::kReplacement : u);
  }
  if (i < n) utf8::append(out, utf8::kReplacement);
  return out;
}

namespace {

// -?digits(.digits)?, as the exports write amounts.
bool plainNumber(std::string_view t) {
  size_t i = t.starts_with('-') ? 1 : 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  return i == t.size();
}

bool formulaLike(std::string_view cell) {
  std::string_view t = cell.substr(std::min(cell.find_first_not_of('\''), cell.size()));
  if (t.empty() || std::string_view("=+-@\t\r").find(t[0]) == std::string_view::npos) return false;
  // "-5" stays bare, but "'-5" counts as a formula and is written "''-5"; otherwise reading it
  // back could not tell the two apart.
  return t.size() != cell.size() || !plainNumber(cell);
}

}  // namespace

std::string guardCell(std::string_view cell) {
  return formulaLike(cell) ? "'" + std::string(cell) : std::string(cell);
}

std::string_view unguardCell(std::string_view cell) {
  return cell.starts_with('\'') && formulaLike(cell.substr(1)) ? cell.substr(1) : cell;
}

std::optional<Sheet> readCSV(std::string_view text, char sep) {
  Sheet out;
  out.reserveText(text.size());  // no field holds more than the text
  std::string field;
  size_t i = 0, n = text.size();
  // The length of a line break at "at" ("\n" or "\r\n"), 0 when none.
  auto lineBreak = [&](size_t at) -> size_t {
    if (at < n && text[at] == '\n') return 1;
    if (at + 1 < n && text[at] == '\r' && text[at + 1] == '\n') return 2;
    return 0;
  };
  while (i < n) {
    if (size_t lb = lineBreak(i)) {  // a blank line
      i += lb;
      continue;
    }
    out.addRow();
    for (;;) {
      field.clear();
      if (i < n && text[i] == '"') {
        for (++i;;) {
          if (i >= n) return std::nullopt;  // a quoted field that never ends
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            // A quote closes the field only here, so "a"b" in quotes reads as a"b.
            if (i >= n || text[i] == sep || lineBreak(i)) break;
            field += '"';  // a lone quote inside the field
            continue;
          }
          if (lineBreak(i) == 2) {
            field += '\n';
            i += 2;
            continue;
          }
          field += text[i++];
        }
      } else {
        while (i < n && text[i] != sep && !lineBreak(i)) field += text[i++];
      }
      out.addCell(field);
      if (i < n && text[i] == sep) {
        // Another field must follow, even at the end of the text: "a," gives two cells, the second
        // empty.
        ++i;
        continue;
      }
      break;
    }
    // The record stopped at a line break or at the end, where this adds 0.
    i += lineBreak(i);
  }
  return out;
}

}  // namespace vorda
