/*
 * Writes a table as a one-sheet workbook or as CSV, and reads a worksheet of an uploaded workbook
 * into a Sheet. Writing builds each XML part as a string and lets libzip pack them in memory.
 * Reading goes the other way: Archive checks sizes and inflates a part, a subclass of XmlParser
 * follows its elements through expat's callbacks, and the cells land in the Sheet. Shared strings
 * must be parsed before the worksheet, because its cells refer to them by position. Size and
 * content refusals travel as exceptions, which XmlParser holds until expat has returned.
 */
#include "exchange/xlsx.h"

#include <expat.h>
#include <fmt/format.h>
#include <zip.h>

#include <exception>
#include <map>
#include <memory>

#include "store/access.h"
#include "store/helpers.h"
#include "store/utf8.h"

namespace vorda {

namespace {

constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The part names here must match the entry names in buildXLSX, or a spreadsheet program cannot
// tell what each part is.
std::string contentTypesPart() {
  return std::string(kDecl) +
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
         R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
         R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
         R"(</Types>)";
}

std::string packageRelsPart() {
  return std::string(kDecl) +
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         fmt::format(R"(<Relationship Id="rId1" Type="{}/officeDocument" Target="xl/workbook.xml"/>)", kRelNS) +
         R"(</Relationships>)";
}

std::string workbookPart(std::string_view sheetName) {
  return std::string(kDecl) +
         fmt::format(R"(<workbook xmlns="{}" xmlns:r="{}"><sheets>)"
                     R"(<sheet name="{}" sheetId="1" r:id="rId1"/></sheets></workbook>)",
                     kMainNS, kRelNS, xmlEsc(sheetNameOf(sheetName)));
}

// rId1 is the id that workbookPart puts on its sheet element, and the targets are relative to xl/.
// Change either side only together with the other.
std::string workbookRelsPart() {
  return std::string(kDecl) +
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         fmt::format(R"(<Relationship Id="rId1" Type="{0}/worksheet" Target="worksheets/sheet1.xml"/>)"
                     R"(<Relationship Id="rId2" Type="{0}/styles" Target="styles.xml"/>)",
                     kRelNS) +
         R"(</Relationships>)";
}

// sheetPart picks formats by position in cellXfs: 0 is plain, 1 the bold, filled header and 2 the
// grouped number. A new xf goes at the end, or the s values there must change too. The first two
// fills are the ones the format reserves, so the header's own fill is number 2.
std::string stylesPart() {
  return std::string(kDecl) + fmt::format(R"(<styleSheet xmlns="{}">)", kMainNS) +
         R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.###"/></numFmts>)"
         R"(<fonts count="2"><font><sz val="11"/><name val="Arial"/></font>)"
         R"(<font><b/><sz val="11"/><name val="Arial"/></font></fonts>)"
         R"(<fills count="3"><fill><patternFill patternType="none"/></fill>)"
         R"(<fill><patternFill patternType="gray125"/></fill>)"
         R"(<fill><patternFill patternType="solid"><fgColor rgb="FFF3F4F6"/></patternFill></fill></fills>)"
         R"(<borders count="1"><border/></borders>)"
         R"(<cellStyleXfs count="1"><xf/></cellStyleXfs>)"
         R"(<cellXfs count="3"><xf/><xf fontId="1" fillId="2" applyFont="1" applyFill="1"/>)"
         R"(<xf numFmtId="164" applyNumberFormat="1"/></cellXfs>)"
         R"(</styleSheet>)";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A data cell stored as a number: -?digits(.digits)?, one character, or at
// most 15 without a leading zero that is not "0." (codes such as 007 and
// long barcodes stay text, as a spreadsheet would mangle them).
bool numberCell(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  size_t digits = i;
  while (i < t.size() && isDigit(t[i])) ++i;
  if (i == digits) return false;
  if (i < t.size() && t[i] == '.') {
    size_t frac = ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
    if (i == frac) return false;
  }
  if (i != t.size()) return false;
  // A single character that got this far is a digit, so a plain 0 counts as a number. Returning
  // here also keeps t[1] below within the text.
  if (t.size() == 1) return true;
  return t.size() <= 15 && !(t[0] == '0' && t[1] != '.');
}

std::string sheetPart(const Table& rows) {
  std::string out(kDecl);
  out += fmt::format(R"(<worksheet xmlns="{}">)", kMainNS);
  size_t m = 0;
  for (const Row& r : rows) m = std::max(m, r.size());
  // The format wants at least one col inside cols, so the element is left out when no row has a
  // cell.
  if (m > 0) {
    std::vector<size_t> width(m, 10);
    // Widths are counted in characters, not bytes, so accented text is not made too wide. Each
    // column gets its longest text plus 2, at least 10 and at most 60: 12 characters give 14, 3
    // give 10.
    for (const Row& r : rows)
      for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], utf8::length(r[c]) + 2);
    out += "<cols>";
    for (size_t c = 0; c < m; ++c)
      out += fmt::format(R"(<col min="{0}" max="{0}" width="{1}" customWidth="1"/>)", c + 1,
                         std::min<size_t>(width[c], 60));
    out += "</cols>";
  }
  out += "<sheetData>";
  for (size_t i = 0; i < rows.size(); ++i) {
    out += fmt::format(R"(<row r="{}">)", i + 1);
    for (size_t j = 0; j < rows[i].size(); ++j) {
      std::string t = trimSpace(rows[i][j]);
      // Blank cells are not written. Each written cell carries its own reference, such as C2, so
      // the gap does not shift those after it.
      if (t.empty()) continue;
      std::string ref = colName(j + 1) + std::to_string(i + 1);
      // Row 0 is the header: it is text with style 1 even where a heading looks like a number.
      if (i > 0 && numberCell(t)) {
        out += fmt::format(R"(<c r="{}" s="2"><v>{}</v></c>)", ref, t);
      } else {
        out += fmt::format(R"(<c r="{}" t="inlineStr"{}><is><t xml:space="preserve">{}</t></is></c>)", ref,
                           i == 0 ? R"( s="1")" : "", xmlEsc(t));
      }
    }
    out += "</row>";
  }
  out += "</sheetData></worksheet>";
  return out;
}

struct ZipCloser {
  // Discarding closes the archive without writing, which suits one opened only to be read, and
  // frees the source it took over.
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The archive reader's own text for a failure.
std::string zipErrText(zip_error_t* e) {
  // Copied first, because zip_error_fini frees the text that zip_error_strerror points to.
  std::string s = zip_error_strerror(e);
  zip_error_fini(e);
  return s;
}

}  // namespace

// Columns count from 1, in base 26 without a zero digit, hence the n - 1. For 28, q is 1 and the
// letter is B; then 1 gives A, so the result is AB. 0 gives an empty name.
std::string colName(size_t n) {
  std::string out;
  while (n > 0) {
    size_t q = (n - 1) / 26;
    out.insert(out.begin(), char('A' + (n - 1 - 26 * q)));
    n = q;
  }
  return out;
}

std::string xmlEsc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8::decode(s, i);
    i += len;
    // Tabs and line breaks become character references because an XML reader would otherwise turn
    // them into spaces in an attribute, or fold a carriage return into a newline. The result fits
    // both the sheet name's attribute and cell text.
    switch (cp) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&#34;"; continue;
      case '\'': out += "&#39;"; continue;
      case '\t': out += "&#x9;"; continue;
      case '\n': out += "&#xA;"; continue;
      case '\r': out += "&#xD;"; continue;
      default: break;
    }
    // XML 1.0 forbids the remaining control characters even as references. One of them would make
    // the whole part malformed, so it is replaced instead.
    bool allowed = (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    utf8::append(out, allowed ? cp : utf8::kReplacement);
  }
  return out;
}

// A spreadsheet program refuses sheet names that are longer than 31 characters or hold one of
// these marks. The limit counts decoded characters before escaping, so an & costs one and not
// five. A/B becomes A_B.
std::string sheetNameOf(std::string_view name) {
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < name.size() && n < 31; ++n) {
    auto [cp, len] = utf8::decode(name, i);
    i += len;
    switch (cp) {
      case '[': case ']': case ':': case '*': case '?': case '/': case '\\': out += '_'; break;
      default: utf8::append(out, cp);
    }
  }
  return out.empty() ? "Sheet1" : out;
}

std::string buildXLSX(std::string_view sheetName, const Table& rows) {
  // Part bytes must outlive the archive: libzip reads them when it closes.
  const std::pair<const char*, std::string> parts[] = {
      {"[Content_Types].xml", contentTypesPart()},
      {"_rels/.rels", packageRelsPart()},
      {"xl/workbook.xml", workbookPart(sheetName)},
      {"xl/_rels/workbook.xml.rels", workbookRelsPart()},
      {"xl/styles.xml", stylesPart()},
      {"xl/worksheets/sheet1.xml", sheetPart(rows)},
  };
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!buf) throw Status::error(zipErrText(&err));
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  if (!z) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and frees it when closed or discarded.
    zip_source_free(buf);
    throw Status::error(zipErrText(&err));
  }
  zip_source_keep(buf);  // the bytes are read back from it after closing
  for (const auto& [name, data] : parts) {
    // The last argument, 0, tells libzip not to free the bytes: they stay owned by parts.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t idx = s ? zip_file_add(z, name, s, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      // zip_file_add takes over the source only when it succeeds, so it is freed here only on
      // failure.
      if (s) zip_source_free(s);
      // The text belongs to the archive, so it is copied before zip_discard frees it.
      std::string e = zip_strerror(z);
      zip_discard(z);
      zip_source_free(buf);
      throw Status::error(e);
    }
    zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(z) < 0) {
    std::string e = zip_strerror(z);
    // A failed zip_close leaves the archive open, so it still has to be discarded; a successful
    // one has already freed z.
    zip_discard(z);
    zip_source_free(buf);
    throw Status::error(e);
  }
  std::string out;
  zip_stat_t st;
  // Closing wrote the finished archive into buf, which the extra reference kept alive. It is
  // opened anew as a plain source and read in one go, then the last reference is dropped.
  if (zip_source_stat(buf, &st) == 0 && zip_source_open(buf) == 0) {
    out.resize(st.size);
    zip_int64_t n = zip_source_read(buf, out.data(), st.size);
    out.resize(n > 0 ? size_t(n) : 0);
    zip_source_close(buf);
  }
  zip_source_free(buf);
  return out;
}

namespace {

// An uploaded archive: its entries by name, and parts read whole within
// the caps.
struct Archive {
  std::unique_ptr<zip_t, ZipCloser> z;
  // Counts over all read calls, so many parts that each fit their own cap still share one total.
  size_t inflated = 0;
  std::map<std::string, zip_uint64_t> index;

  // The bytes are not copied: they must outlive the Archive, since entries are inflated from them
  // later. A refusal thrown below still releases the archive, as z is already a finished member by
  // then.
  explicit Archive(std::string_view bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) throw fail(zipErrText(&err));
    z.reset(zip_open_from_source(src, ZIP_RDONLY, &err));
    if (!z) {
      zip_source_free(src);
      throw fail(zipErrText(&err));
    }
    zip_int64_t n = zip_get_num_entries(z.get(), 0);
    // The sizes the archive declares, before anything is inflated; what is
    // read is counted again, since a crafted archive can understate them.
    size_t declared = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(z.get(), zip_uint64_t(i), 0, &st) != 0 || !st.name) continue;
      if (st.valid & ZIP_STAT_SIZE) {
        // Checking each size before adding it keeps the 64-bit size from being cut short by the
        // cast and the sum from wrapping.
        if (st.size > kMaxXLSXPart) throw fail("File Excel quá lớn");
        declared += size_t(st.size);
        if (declared > kMaxXLSXTotal) throw fail("File Excel quá lớn");
      }
      // emplace keeps the first entry of a repeated name.
      index.emplace(st.name, zip_uint64_t(i));
    }
  }
  // False when the part cannot be opened or inflated.
  bool read(zip_uint64_t idx, std::string& out) {
    zip_file_t* f = zip_fopen_index(z.get(), idx, 0);
    if (!f) return false;
    out.clear();
    char chunk[65536];
    for (;;) {
      zip_int64_t n = zip_fread(f, chunk, sizeof chunk);
      if (n < 0) {
        zip_fclose(f);
        return false;
      }
      if (n == 0) break;
      out.append(chunk, size_t(n));
      inflated += size_t(n);
      // Checked after every chunk, so an understated entry costs at most 64 KiB beyond a cap
      // before it is refused. The file handle has no owner object and must be closed before the
      // throw.
      if (out.size() > kMaxXLSXPart || inflated > kMaxXLSXTotal) {
        zip_fclose(f);
        throw fail("File Excel quá lớn");
      }
    }
    zip_fclose(f);
    return true;
  }
};

// expat hands over a namespaced name as URI, \x01, local name, so row and x:row both come out as
// row. A name outside any namespace has no separator and is returned whole.
std::string_view localName(const XML_Char* name) {
  std::string_view s(name);
  size_t sep = s.rfind('\x01');
  return sep == std::string_view::npos ? s : s.substr(sep + 1);
}

// A streaming parse with namespace-free element names, nested at most
// kMaxXMLDepth deep; DOCTYPE and entity declarations stop it. A refusal
// (ApiErr) raised by a handler stops the parse and is thrown by parse():
// nothing is thrown through the XML reader itself.
class XmlParser {
 public:
  // \x01 cannot occur in an XML 1.0 document, so it never clashes with a character of the URI.
  // Naming UTF-8 here overrides the encoding the document declares.
  XmlParser() : p_(XML_ParserCreateNS("UTF-8", '\x01')) {
    XML_SetUserData(p_, this);
    XML_SetElementHandler(
        p_,
        [](void* u, const XML_Char* n, const XML_Char** a) { guarded(u, [&](XmlParser& x) { x.open(localName(n), a); }); },
        [](void* u, const XML_Char* n) { guarded(u, [&](XmlParser& x) { x.close(localName(n)); }); });
    XML_SetCharacterDataHandler(p_, [](void* u, const XML_Char* s, int len) {
      guarded(u, [&](XmlParser& x) { x.text(std::string_view(s, size_t(len))); });
    });
    XML_SetStartDoctypeDeclHandler(p_, [](void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
      guarded(u, [](XmlParser&) { throw fail("File Excel chứa khai báo DOCTYPE, không được chấp nhận"); });
    });
    XML_SetEntityDeclHandler(p_, [](void* u, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                    const XML_Char*, const XML_Char*, const XML_Char*) {
      guarded(u, [](XmlParser&) { throw fail("File Excel chứa khai báo thực thể, không được chấp nhận"); });
    });
  }
  virtual ~XmlParser() { XML_ParserFree(p_); }
  // expat holds the address of this object as its user data and p_ has a single owner, so a copy
  // would leave callbacks on the wrong object and free the parser twice.
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Empty on success, else the XML reader's text for malformed XML;
  // throws what a handler refused.
  std::string parse(std::string_view doc) {
    bool ok = XML_Parse(p_, doc.data(), int(doc.size()), XML_TRUE) == XML_STATUS_OK;
    // Comes before the XML error, because stopping the parser makes XML_Parse fail as well and the
    // refusal would be reported as broken XML.
    if (failure_) std::rethrow_exception(failure_);
    if (ok) return "";
    return fmt::format("lỗi XML dòng {}: {}", XML_GetCurrentLineNumber(p_), XML_ErrorString(XML_GetErrorCode(p_)));
  }

 protected:
  // path_ holds the open elements, the one started or ended included.
  virtual void start(std::string_view name, const XML_Char** attrs) = 0;
  virtual void end() = 0;
  // expat may split one text over several calls, so an implementation has to append and not
  // assign.
  virtual void text(std::string_view s) = 0;
  std::vector<std::string> path_;

 private:
  template <class F>
  static void guarded(void* u, F&& f) {
    auto* x = static_cast<XmlParser*>(u);
    if (x->failure_) return;  // the reader may report the rest of a token
    try {
      f(*x);
    } catch (...) {
      // Stored before the stop, which is final (XML_FALSE: not resumable). Only the first failure
      // is kept, as later callbacks return at once.
      x->failure_ = std::current_exception();
      XML_StopParser(x->p_, XML_FALSE);
    }
  }
  void open(std::string_view name, const XML_Char** attrs) {
    if (path_.size() >= kMaxXMLDepth)
      throw fail(fmt::format("File Excel có phần tử lồng quá sâu (tối đa {} cấp)", kMaxXMLDepth));
    // Pushed before start, so the element sees itself in path_: for worksheet/sheetData/row/c the
    // size is 4, path_[1] is sheetData and path_[3] is c. The depth tests in the subclasses count
    // on this, and on close popping only after end.
    path_.emplace_back(name);
    start(name, attrs);
  }
  void close(std::string_view) {
    end();
    path_.pop_back();
  }

  XML_Parser p_;
  std::exception_ptr failure_;
};

// Shared strings: per si, its direct t, then the t of each r run; each kept
// once in the sheet. An si that malformed XML left open still counts.
class SharedStrings : public XmlParser {
 public:
  explicit SharedStrings(Sheet& sheet) : sheet_(sheet) {}
  // The position in this list is the number a cell's v refers to, so an empty si needs its entry
  // too.
  std::vector<Sheet::Text> table;
  // Keeps the si left open, if any.
  void finish() {
    // Makes a second call harmless: the end of an si and readXLSX both call this.
    if (!open_) return;
    table.push_back(sheet_.keep(current_));
    open_ = false;
  }

 protected:
  void start(std::string_view name, const XML_Char**) override {
    if (name == "si" && depth() == 2) {
      finish();
      // Empty strings add nothing to the kept text and would slip past its bound, so the entries
      // themselves are counted.
      if (table.size() >= kMaxSheetCells) throw fail("File Excel quá lớn");
      open_ = true;
      current_.clear();
    }
    // Set anew at each start tag. The runs Cà and " phê" of one si join into "Cà phê", while a t
    // under another child, such as the phonetic rPh, is left out.
    collect_ = name == "t" && open_ &&
               ((depth() == 3 && path_[1] == "si") || (depth() == 4 && path_[1] == "si" && path_[2] == "r"));
  }
  void end() override {
    if (depth() == 2 && path_[1] == "si") finish();
    collect_ = false;
  }
  void text(std::string_view s) override {
    if (collect_) current_ += s;
  }

 private:
  size_t depth() const { return path_.size(); }
  Sheet& sheet_;
  bool open_ = false, collect_ = false;
  std::string current_;
};

// The cells of sheetData/row/c: type, reference, v and is/t. A shared
// string's cell shows the text the sheet keeps once.
class SheetReader : public XmlParser {
 public:
  // Both references are kept, so the sheet and the table must outlive the reader, and the table
  // must be complete before parsing.
  SheetReader(Sheet& sheet, const std::vector<Sheet::Text>& shared) : sheet_(sheet), shared_(shared) {}

 protected:
  void start(std::string_view name, const XML_Char** attrs) override {
    size_t d = path_.size();
    if (d == 3 && name == "row" && path_[1] == "sheetData") {
      sheet_.addRow();
    } else if (d == 4 && name == "c" && path_[2] == "row" && path_[1] == "sheetData") {
      inCell_ = true;
      type_.clear();
      // 0 stands for a cell without a column reference, which simply follows the one before it.
      col_ = 0;
      value_.clear();
      inlineText_.clear();
      for (size_t i = 0; attrs[i]; i += 2) {
        std::string_view a(attrs[i]);
        if (a == "t") type_ = attrs[i + 1];
        if (a == "r") {
          for (const char* p = attrs[i + 1]; *p >= 'A' && *p <= 'Z'; ++p) {
            // Reads the letters only: AB12 gives 1, then 1 * 26 + 2 = 28, and stops at the digit.
            // XFD is 16384, the last column allowed. Testing inside the loop stops a long run of
            // letters before the number can overflow.
            col_ = col_ * 26 + size_t(*p - 'A' + 1);
            if (col_ > kMaxSheetColumns) throw fail("File Excel có ô vượt quá cột XFD");
          }
        }
      }
    }
    collect_ = inCell_ && ((d == 5 && name == "v") || (d == 6 && name == "t" && path_[4] == "is"));
    // Only matters while collect_ is set, where depth 5 can only be v and depth 6 only is/t.
    into_ = d == 5 ? &value_ : &inlineText_;
  }
  void end() override {
    if (path_.size() == 4 && inCell_) {
      inCell_ = false;
      // Files leave out blank cells, so the gap is filled first: after A3, a cell C3 pads to width
      // 2 and then lands at index 2. A row already that wide is left alone.
      if (col_ > 1) sheet_.padRow(col_ - 1);
      // A cell without a type is a number by the format's default. That includes a cell with only
      // a style, which is marked as a number although its text is empty.
      sheet_.addCell(cellValue(), type_.empty() || type_ == "n");
    }
    collect_ = false;
  }
  void text(std::string_view s) override {
    if (collect_) *into_ += s;
  }

 private:
  Sheet::Text cellValue() {
    if (type_ == "inlineStr") return sheet_.keep(inlineText_);
    if (type_ == "s") {
      const std::string& v = value_;
      size_t n = 0;
      // At most nine digits, so an accepted index cannot overflow. For a longer or non-digit value
      // n may wrap, but ok is false by then and n goes unused.
      bool ok = !v.empty() && v.size() <= 9;
      for (char ch : v) ok = ok && isDigit(ch), n = n * 10 + size_t(ch - '0');
      if (ok && n < shared_.size()) return shared_[n];
    }
    // Numbers and other types show v as the file wrote it. A shared index that is malformed or out
    // of range ends here too: 12 with five strings in the table shows the text 12.
    return sheet_.keep(value_);
  }

  Sheet& sheet_;
  const std::vector<Sheet::Text>& shared_;
  bool inCell_ = false, collect_ = false;
  std::string type_, value_, inlineText_;
  std::string* into_ = nullptr;
  size_t col_ = 0;
};

}  // namespace

// The sheet's texts are offsets into its buffer, so shared.table stays valid while the buffer
// grows as cells are added.
Sheet readXLSX(std::string_view bytes) {
  Archive zip(bytes);
  Sheet sheet;
  std::string part;
  SharedStrings shared(sheet);
  if (auto it = zip.index.find("xl/sharedStrings.xml"); it != zip.index.end() && zip.read(it->second, part)) {
    // Malformed shared strings keep what was read; a refusal stands.
    (void)shared.parse(part);
    shared.finish();
  }
  bool found = false;
  if (auto it = zip.index.find("xl/worksheets/sheet1.xml"); it != zip.index.end()) found = zip.read(it->second, part);
  // Used when sheet1.xml is missing or cannot be inflated. The map is sorted by name, so this
  // starts at the first entry with the prefix and can stop at the first without it; sheet10 is
  // tried before sheet2.
  for (auto it = zip.index.lower_bound("xl/worksheets/sheet"); !found && it != zip.index.end(); ++it) {
    if (!it->first.starts_with("xl/worksheets/sheet")) break;
    found = zip.read(it->second, part);
  }
  if (!found) throw fail("File Excel không có trang tính");
  SheetReader reader(sheet, shared.table);
  std::string why = reader.parse(part);
  // Unlike shared strings, a malformed worksheet is refused whole, so no half-read table reaches
  // the caller.
  if (!why.empty()) throw fail(why);
  return sheet;
}

std::string rowsToCSV(const Table& rows) {
  std::string out;
  for (const Row& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) {
      if (i) out += ',';
      // Every cell is quoted, so commas and line breaks inside it need no test of their own.
      appendQuoted(out, r[i]);
    }
    out += '\n';
  }
  return out;
}

void appendQuoted(std::string& out, std::string_view cell) {
  out += '"';
  for (char ch : cell) {
    // A quote inside the cell is doubled: 5" pipe is written as "5"" pipe".
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

}  // namespace vorda
