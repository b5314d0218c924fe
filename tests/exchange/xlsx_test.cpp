/*
 * Checks the workbook writer and reader against exact XML, exact tables and exact refusal
 * messages. Writer tests unpack what buildXLSX returns and compare it with cells spelled out by
 * inl and num. Reader tests pack hand-written XML with book or makeZip and pass it to readXLSX,
 * with refusal turning a thrown error into text to compare. The last tests exchange files with
 * LibreOffice and are skipped where it is not installed.
 */
#include "exchange/xlsx.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store/access.h"
#include "support/files.h"
#include "workbook.h"

namespace vorda::testing {
namespace {

const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The text cell the writer is expected to give, with style 1 for a header. The text goes in as it
// stands, so callers pass it already escaped.
std::string inl(const std::string& ref, const std::string& text, bool header = false) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"" + (header ? " s=\"1\"" : "") + "><is><t xml:space=\"preserve\">" +
         text + "</t></is></c>";
}
// The number cell expected from the writer: style 2, with the digits exactly as in the table.
std::string num(const std::string& ref, const std::string& v) {
  return "<c r=\"" + ref + "\" s=\"2\"><v>" + v + "</v></c>";
}

// An archive without the part gives an empty string, which equals no expected sheet.
std::string sheetOf(const std::string& bytes) {
  for (auto& [name, data] : unzip(bytes))
    if (name == "xl/worksheets/sheet1.xml") return data;
  return "";
}

TEST(BuildXLSX, SixDeflatedPartsInOrder) {
  bool deflated = false;
  Parts parts = unzip(buildXLSX("products", {{"Mã"}, {"1"}}), &deflated);
  std::vector<std::string> names;
  for (auto& p : parts) {
    names.push_back(p.first);
    EXPECT_TRUE(p.second.starts_with(kDecl)) << p.first;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                             "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                             "xl/worksheets/sheet1.xml"}));
  EXPECT_TRUE(deflated);
  // By the order of names checked above, parts[2] is xl/workbook.xml and parts[4] is
  // xl/styles.xml.
  EXPECT_NE(parts[2].second.find(R"(<sheet name="products" sheetId="1" r:id="rId1"/>)"), std::string::npos);
  EXPECT_NE(parts[4].second.find(R"(<numFmt numFmtId="164" formatCode="#,##0.###"/>)"), std::string::npos);
  EXPECT_NE(parts[4].second.find(R"(<xf fontId="1" fillId="2" applyFont="1" applyFill="1"/>)"), std::string::npos);
}

// Compares the whole part, so even a change in the order of attributes shows. 6000 and 0.5 become
// numbers. 007 stays text to keep its zeros, and so does the 16-digit code, since spreadsheets
// keep only 15 significant digits of a number. The second column is 18 wide: the 16 characters of
// that code and 2 more.
TEST(BuildXLSX, ExactSheetOfASmallTable) {
  Table t = {{"Mã", "Giá"}, {"SP01", "6000"}, {"A", "0.5"}, {"B", "007"}, {"D", "1234567890123456"}};
  std::string want = kDecl + "<worksheet xmlns=\"" + kMain + "\"><cols>" +
                     R"(<col min="1" max="1" width="10" customWidth="1"/>)" +
                     R"(<col min="2" max="2" width="18" customWidth="1"/>)" + "</cols><sheetData>" +
                     "<row r=\"1\">" + inl("A1", "Mã", true) + inl("B1", "Giá", true) + "</row>" +
                     "<row r=\"2\">" + inl("A2", "SP01") + num("B2", "6000") + "</row>" +
                     "<row r=\"3\">" + inl("A3", "A") + num("B3", "0.5") + "</row>" +
                     "<row r=\"4\">" + inl("A4", "B") + inl("B4", "007") + "</row>" +
                     "<row r=\"5\">" + inl("A5", "D") + inl("B5", "1234567890123456") + "</row>" +
                     "</sheetData></worksheet>";
  EXPECT_EQ(sheetOf(buildXLSX("x", t)), want);
}

// " 12 " is trimmed and then counts as a number. The blank B2 is left out, and C2 keeps its place
// by its reference. The empty third row is still written, so the next one stays row 4. "05" and
// "1." are not in a number's plain form and remain text, as does the "1" in the header.
TEST(BuildXLSX, CellsTrimmedGapsKeptHeaderNeverNumberEscaped) {
  std::string s = sheetOf(buildXLSX("x", {{"1"}, {" 12 ", "   ", "a<&\nb"}, {}, {"-3", "0", "05", "1.", "-0.5"}}));
  EXPECT_NE(s.find(inl("A1", "1", true)), std::string::npos);
  EXPECT_NE(s.find("<row r=\"2\">" + num("A2", "12") + inl("C2", "a&lt;&amp;&#xA;b") + "</row><row r=\"3\"></row>"),
            std::string::npos);
  EXPECT_NE(s.find(num("A4", "-3") + num("B4", "0") + inl("C4", "05") + inl("D4", "1.") + num("E4", "-0.5")),
            std::string::npos);
}

// A column is as wide as its longest cell plus 2, held between 10 and 60: 20 characters give 22, 3
// give 5 and so 10, 70 give 72 and so 60. A table without cells has no cols element at all.
TEST(BuildXLSX, ColumnWidths) {
  std::string s = sheetOf(buildXLSX("x", {{"abc", std::string(20, 'h'), "x"}, {"", "short", std::string(70, 'y')}}));
  EXPECT_NE(s.find(R"(<col min="1" max="1" width="10" customWidth="1"/>)"), std::string::npos);
  EXPECT_NE(s.find(R"(<col min="2" max="2" width="22" customWidth="1"/>)"), std::string::npos);
  EXPECT_NE(s.find(R"(<col min="3" max="3" width="60" customWidth="1"/>)"), std::string::npos);
  EXPECT_EQ(sheetOf(buildXLSX("x", {{}, {}})).find("<cols>"), std::string::npos);
}

TEST(BuildXLSX, SheetNamesSpreadsheetsAccept) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"invoices", "invoices"},
      {"Báo cáo [tháng 1/2025]: a*b?c\\d!", "Báo cáo _tháng 1_2025__ a_b_c_d"},
      {"Danh sách khách hàng đại lý miền Nam", "Danh sách khách hàng đại lý miề"},
      {"", "Sheet1"},
  };
  for (const Case& c : cases) EXPECT_EQ(sheetNameOf(c.in), c.out) << c.in;
  // The name is cleaned first and escaped after: the slash is replaced, while < and > are kept and
  // only escaped for XML.
  Parts parts = unzip(buildXLSX("a<b>/c", {}));
  EXPECT_NE(parts[2].second.find(R"(name="a&lt;b&gt;_c")"), std::string::npos);
}

// Letters count from A = 1 with no zero, so Z is 26 and AA is 1*26 + 1 = 27. XFD is 24*676 + 6*26
// + 4 = 16384, the last column the reader takes.
TEST(ColName, BijectiveBase26) {
  std::pair<size_t, std::string> cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {28, "AB"},
                                            {52, "AZ"}, {53, "BA"}, {703, "AAA"}, {16384, "XFD"}};
  for (auto& [n, s] : cases) EXPECT_EQ(colName(n), s) << n;
}

// Tab, line feed and carriage return are written as character references, which a parser does not
// normalize away. XML 1.0 cannot hold the control character 0x01, and 0xFF is not valid UTF-8;
// each becomes U+FFFD, the bytes EF BF BD.
TEST(XmlEsc, CharacterData) {
  EXPECT_EQ(xmlEsc("a&<>\"'\t\n\rb"), "a&amp;&lt;&gt;&#34;&#39;&#x9;&#xA;&#xD;b");
  EXPECT_EQ(xmlEsc("Nước\x01x\xff"), "Nước\xEF\xBF\xBDx\xEF\xBF\xBD");
}

// A quote inside a cell is doubled, an empty cell is still a pair of quotes, and a row without
// cells is a bare line end.
TEST(RowsToCSV, QuotesEveryCell) {
  EXPECT_EQ(rowsToCSV({{"a\"b", ""}, {}}), "\"a\"\"b\",\"\"\n\n");
}

// A workbook of the given worksheet part and shared strings.
std::string book(const std::string& sheetData, const std::string& shared = "",
                 const std::string& sheetPart = "xl/worksheets/sheet1.xml") {
  // sheetData and shared go in unescaped, so a test can pass malformed XML or close the
  // surrounding element itself. The archive has no xl/workbook.xml, and the reader is expected to
  // manage without one.
  Parts parts = {{"[Content_Types].xml", kDecl + "<Types/>"}};
  if (!shared.empty()) parts.push_back({"xl/sharedStrings.xml", kDecl + "<sst xmlns=\"" + kMain + "\">" + shared + "</sst>"});
  parts.push_back({sheetPart, kDecl + "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + sheetData + "</sheetData></worksheet>"});
  return makeZip(parts);
}

TEST(ReadXLSX, CellKinds) {
  // String 1 is joined from its two runs, without the phonetic text in rPh; string 2 joins plain
  // text and a run to "AB".
  std::string shared = "<si><t>Tên hàng</t></si><si><r><t>Nước </t></r><r><rPr><b/></rPr><t>suối</t></r><rPh><t>x</t></rPh></si>"
                       "<si><t>A</t><r><t>B</t></r></si>";
  // Row 2 has two shared string references that lead nowhere: 5 is past the three strings and x is
  // no number. Both cells show the raw value. Row 6 has its cells out of order, and one without a
  // reference.
  std::string rows =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>Giá bán</t></is></c></row>)"
      R"(<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2"><v>1.5E-3</v></c><c r="C2" t="b"><v>1</v></c>)"
      R"(<c r="D2" t="s"><v>5</v></c><c r="E2" t="s"><v>2</v></c><c r="F2" t="s"><v>x</v></c></row>)"
      R"(<row r="5"><c r="A5"/><c r="D5"><v>7</v></c></row>)"
      R"(<row r="6"><c r="C6"><v>c</v></c><c r="A6"><v>a</v></c><c><v>n</v></c></row>)"
      R"(<row r="7"/>)";
  // Row numbers are not used: rows 3 and 4 are absent from the file and no empty rows stand in for
  // them. Columns are: D5 is padded to the fourth place. A6 comes after C6 and cannot go back, so
  // it takes the next column, as does the cell without a reference.
  Table want = {{"Tên hàng", "Giá bán"},
                {"Nước suối", "1.5E-3", "1", "5", "AB", "x"},
                {"", "", "", "7"},
                {"", "", "c", "a", "n"},
                {}};
  EXPECT_EQ(readXLSX(book(rows, shared)).table(), want);
  // The cells without a type or of type n hold numbers, in the file's
  // notation; padding cells hold none.
  const std::string typed = R"(<row><c r="A1" t="n"><v>12.345</v></c><c r="C1" t="str"><v>12.345</v></c>)"
                            R"(<c r="D1" t="inlineStr"><is><t>7</t></is></c></row>)";
  Sheet sheet = readXLSX(book(rows + typed, shared));
  std::vector<std::vector<bool>> numbers(sheet.rows());
  for (size_t r = 0; r < sheet.rows(); ++r)
    for (size_t c = 0; c < sheet.width(r); ++c) numbers[r].push_back(sheet.number(r, c));
  // A5 is empty but present and without a type, so it counts as a number, while the padding in B5
  // and C5 does not. The str and inlineStr cells of the last row look like numbers and still count
  // as text.
  EXPECT_EQ(numbers, (std::vector<std::vector<bool>>{{false, false},
                                  {false, true, false, false, false, false},
                                  {true, false, false, true},
                                  {false, false, true, true, true},
                                  {},
                                  {true, false, false, false}}));
}

// The writer leaves out the two blank cells of the last row; the reader restores them from the
// reference C3. The quotes and the < come back unescaped.
TEST(ReadXLSX, ReadsTheWorkbookItWrites) {
  Table t = {{"Mã hàng", "Tên hàng", "Giá bán"}, {"SP01", "Nước \"suối\" <500ml>", "6000"}, {"", "", "0.5"}};
  Table want = t;
  want[2] = {"", "", "0.5"};
  EXPECT_EQ(readXLSX(buildXLSX("products", t)).table(), want);
}

TEST(ReadXLSX, AnotherSheetPartWhenTheFirstIsMissing) {
  EXPECT_EQ(readXLSX(book(R"(<row><c r="A1"><v>2</v></c></row>)", "", "xl/worksheets/sheet2.xml")).table(),
            Table{{"2"}});
}

// Only ApiErr is turned into text. Another exception passes through and fails the test, so a
// refusal has to be of the expected type as well as wording.
std::string refusal(const std::string& bytes) {
  try {
    readXLSX(bytes);
  } catch (const ApiErr& e) {
    return e.what();
  }
  return "accepted";
}

TEST(ReadXLSX, Refusals) {
  std::string noSheet = makeZip({{"xl/workbook.xml", kDecl + "<workbook/>"}});
  // The entity is declared and used in the sheet; the refusal names the DOCTYPE itself.
  std::string doctypeSheet = makeZip(
      {{"xl/worksheets/sheet1.xml",
        R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaa">]><worksheet><sheetData><row><c><v>&a;</v></c></row></sheetData></worksheet>)"}});
  // The worksheet here is well formed, so the refusal can come only from the shared strings.
  std::string doctypeShared =
      makeZip({{"xl/sharedStrings.xml", R"(<?xml version="1.0"?><!DOCTYPE sst SYSTEM "file:///etc/passwd"><sst/>)"},
               {"xl/worksheets/sheet1.xml", "<worksheet><sheetData/></worksheet>"}});
  std::string manyRows;
  // The bound is inclusive, which makes one row more than kMaxSheetRows.
  for (size_t i = 0; i <= kMaxSheetRows; ++i) manyRows += "<row/>";
  // XFE is column 16385, one past the last. The 25 letters Z stand for a number far beyond 64
  // bits, so the reader has to stop while it counts instead of wrapping round to a column that
  // looks valid.
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"not a zip", "PK\x03\x04 broken", "Not a zip archive"},
      {"no worksheet", noSheet, "File Excel không có trang tính"},
      {"malformed sheet", book("<row><c><v>1</c></row>"), "lỗi XML dòng 1: mismatched tag"},
      {"doctype in the sheet", doctypeSheet, "File Excel chứa khai báo DOCTYPE, không được chấp nhận"},
      {"doctype in shared strings", doctypeShared, "File Excel chứa khai báo DOCTYPE, không được chấp nhận"},
      {"column past XFD", book(R"(<row><c r="XFE1"><v>1</v></c></row>)"), "File Excel có ô vượt quá cột XFD"},
      {"very long column letters", book(R"(<row><c r="ZZZZZZZZZZZZZZZZZZZZZZZZZ1"/></row>)"),
       "File Excel có ô vượt quá cột XFD"},
      {"too many rows", book(manyRows), "Bảng tính có quá nhiều dòng (tối đa 1048576)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.error) << c.name;
  // The last column there is, and malformed shared strings, still read.
  EXPECT_EQ(readXLSX(book(R"(<row><c r="XFD1"><v>1</v></c></row>)")).width(0), 16384u);
  // The second si is never closed. Unlike a malformed sheet, this is no refusal: the strings read
  // before the error are kept, "b" among them.
  EXPECT_EQ(readXLSX(book(R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)", "<si><t>a</t></si><si><t>b</t><si>"))
                .table(),
            (Table{{"a", "b"}}));
}

// A shared string is kept once, however many cells show it; what they show
// together is counted for each.
TEST(ReadXLSX, SharedStringsKeptOnce) {
  Sheet sheet = readXLSX(book(R"(<row><c t="s"><v>0</v></c><c><v>1</v></c><c t="s"><v>0</v></c></row>)",
                              "<si><t>Nước suối</t></si>"));
  EXPECT_EQ(sheet.cell(0, 2), "Nước suối");
  // Equal data pointers show that both cells are views of the same stored bytes, not equal copies.
  EXPECT_EQ(sheet.cell(0, 0).data(), sheet.cell(0, 2).data());
  // A 1 KiB text shown once too often, in rows of 8,192 cells.
  std::string row = "<row>";
  for (size_t i = 0; i < 8192; ++i) row += R"(<c t="s"><v>0</v></c>)";
  row += "</row>";
  std::string rows;
  // With the limit of 64 MiB that the message names, this is 65536 / 8192 = 8, and the inclusive
  // bound makes 9 rows. Each shows 8 MiB, so together they come to 72 MiB.
  for (size_t r = 0; r <= kMaxSheetText / 1024 / 8192; ++r) rows += row;
  EXPECT_EQ(refusal(book(rows, "<si><t>" + std::string(1024, 'a') + "</t></si>")),
            "Bảng tính chứa quá nhiều chữ (tối đa 64 MiB)");
}

// Elements nested as deep as the parts may go are read; one more is
// refused, in the sheet and in the shared strings alike.
TEST(ReadXLSX, NestingBounded) {
  auto nested = [](size_t depth) {  // below the part's root element
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) open += "<x>", close = "</x>" + close;
    return open + close;
  };
  const std::string row = R"(<row><c><v>1</v></c></row>)";
  // The test closes sheetData itself and opens it again, so the nested elements sit directly under
  // worksheet and the closing tag from book still matches. The root is a level too: with the limit
  // of 64, the root and 63 nested elements just fit.
  EXPECT_EQ(readXLSX(book(row + "</sheetData>" + nested(kMaxXMLDepth - 1) + "<sheetData>")).table(), Table{{"1"}});
  const std::string deep = "File Excel có phần tử lồng quá sâu (tối đa 64 cấp)";
  EXPECT_EQ(refusal(book(row + "</sheetData>" + nested(kMaxXMLDepth) + "<sheetData>")), deep);
  // Shared strings that are merely malformed are forgiven, but nesting too deep in them is
  // refused.
  EXPECT_EQ(refusal(book(row, "<si><t>a</t></si>" + nested(kMaxXMLDepth))), deep);
}

TEST(ReadXLSX, ZipBombsAreRefusedAsTooLarge) {
  // Zeros deflate about a thousandfold: each archive is well under a
  // megabyte.
  std::string big(kMaxXLSXPart + 1, '0');
  // Two parts of this size together pass kMaxXLSXTotal by at least one byte, whether it is odd or
  // even.
  std::string half(kMaxXLSXTotal / 2 + 1, '0');
  std::string wideRows;
  // Each row has a single cell, but at XFD, so it is padded to 16384 cells. 400 rows would make
  // 6,553,600; the limit of 5,000,000 is passed in the 306th.
  for (int i = 0; i < 400; ++i) wideRows += R"(<row><c r="XFD1"/></row>)";
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"one large part", makeZip({{"xl/worksheets/sheet1.xml", big}}), "File Excel quá lớn"},
      {"parts larger together", makeZip({{"xl/sharedStrings.xml", half}, {"xl/worksheets/sheet1.xml", half}}),
       "File Excel quá lớn"},
      {"cells padded to XFD", book(wideRows), "Bảng tính có quá nhiều ô (tối đa 5000000)"},
  };
  for (const Case& c : cases) {
    // Keeps the cases honest: the archive itself is small, so it is what it unpacks to that gets
    // refused.
    EXPECT_LT(c.bytes.size(), 1u << 20) << c.name;
    EXPECT_EQ(refusal(c.bytes), c.error) << c.name;
  }
}

// A zip whose directory understates the inflated size is still cut off:
// the count is of the bytes inflated.
TEST(ReadXLSX, UnderstatedSizesStillCounted) {
  std::string bytes = makeZip({{"xl/worksheets/sheet1.xml", std::string(kMaxXLSXPart + 1, ' ')}});
  // Patch the uncompressed size in the local header (offset 22) and the
  // central directory entry (offset 24 after its signature) to 100 bytes.
  auto put32 = [&](size_t at, uint32_t v) {
    // ZIP stores its numbers with the lowest byte first.
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  // The archive begins with the local header of its first entry, so the offset within the header
  // is also the offset in the file.
  put32(22, 100);
  // The central directory follows the entries' data, and there is one entry, so the search from
  // the end meets its record first.
  size_t cd = bytes.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(cd, std::string::npos);
  put32(cd + 24, 100);
  EXPECT_EQ(refusal(bytes), "File Excel quá lớn");
}

// Runs LibreOffice on files this reader and writer exchange with it.
class LibreOffice : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test's body from running, so the tests below can count on soffice
  // being there.
  void SetUp() override {
    if (sofficePath().empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  // Each test has a fixture and so a folder of its own, for the input, the soffice profile and the
  // output.
  files::TempDir dir;
};

// Reads CSV one character at a time, with a row always open for the next cell. Inside quotes,
// commas and line ends are text; outside them a carriage return is dropped. The line "a""b",c
// gives the cells a"b and c.
std::vector<std::vector<std::string>> parseCSV(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      // A doubled quote is one quote of the text; the second is skipped so that it does not end
      // the cell.
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += '"', ++i;
      else if (ch == '"') quoted = false;
      else cell += ch;
    } else if (ch == '"') {
      quoted = any = true;
    } else if (ch == ',') {
      rows.back().push_back(cell), cell.clear();
    } else if (ch == '\n') {
      rows.back().push_back(cell), cell.clear();
      rows.emplace_back();
    } else if (ch != '\r') {
      cell += ch;
    }
  }
  // The last line may lack its line end; its final cell is added here.
  if (!cell.empty() || !rows.back().empty()) rows.back().push_back(cell);
  // After a closing line end the row opened for the next line is still empty and is no row of the
  // file.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

TEST_F(LibreOffice, OpensOurWorkbookWithTheRightCells) {
  Table t = {{"Mã hàng", "Tên hàng", "Giá bán", "Thời gian", "Mã vạch"},
             {"SP000001", "Nước suối Lavie 500ml", "6000", "31/01/2025 14:05", "8934567890123"},
             {"007", "Bánh mì \"đặc biệt\", nóng", "12.5", "", "1234567890123456"},
             {"SP3", "Cà phê sữa đá", "-0.25", "01/02/2025 09:00", ""}};
  std::string path = dir.path() + "/book.xlsx";
  // The title has characters that a sheet name cannot hold and is longer than 31 characters, so
  // the file opens only if the name was cleaned.
  files::writeFile(path, buildXLSX("Hàng hóa [tháng 1/2025]: kho chính và kho phụ", t));
  // UTF-8, stored values rather than the formatted text.
  std::string csv = sofficeConvert(path, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false",
                                   dir.path());
  ASSERT_FALSE(csv.empty()) << "soffice could not convert the workbook";
  auto rows = parseCSV(files::readFile(csv));
  // The same cells as in t: 007 keeps its zeros, the 13-digit barcode does not turn into an
  // exponent, and the 16-digit code loses no digit.
  std::vector<std::vector<std::string>> want = {
      {"Mã hàng", "Tên hàng", "Giá bán", "Thời gian", "Mã vạch"},
      {"SP000001", "Nước suối Lavie 500ml", "6000", "31/01/2025 14:05", "8934567890123"},
      {"007", "Bánh mì \"đặc biệt\", nóng", "12.5", "", "1234567890123456"},
      {"SP3", "Cà phê sữa đá", "-0.25", "01/02/2025 09:00", ""}};
  EXPECT_EQ(rows, want);
}

TEST_F(LibreOffice, ItsWorkbookReadsBack) {
  std::string path = dir.path() + "/khach.csv";
  files::writeFile(path,
                   "Tên khách hàng,Điện thoại,Hạn mức nợ,Ghi chú\n"
                   "Nguyễn Văn Ấn,\"0901234567\",5000000,\"Quận 1, TP.HCM\"\n"
                   "Trần Thị Bích,,12.5,\n"
                   ",,,\"dòng \"\"trích\"\"\"\n");
  // The last part of the filter pairs columns with formats: 2/2 reads column 2 as text, which
  // keeps the leading zero of the phone number, while 3/1 lets column 3 become numbers.
  std::string xlsx = sofficeConvert(path, "xlsx", dir.path(), "CSV:44,34,76,1,1/2/2/2/3/1/4/2");
  ASSERT_FALSE(xlsx.empty()) << "soffice could not convert the CSV file";
  Table rows = readXLSX(files::readFile(xlsx)).table();
  // A row ends at its last cell in the file, so the blank note after 12.5 is not there, while the
  // blanks before the quoted note are padded.
  Table want = {{"Tên khách hàng", "Điện thoại", "Hạn mức nợ", "Ghi chú"},
                {"Nguyễn Văn Ấn", "0901234567", "5000000", "Quận 1, TP.HCM"},
                {"Trần Thị Bích", "", "12.5"},
                {"", "", "", "dòng \"trích\""}};
  EXPECT_EQ(rows, want);
}

}  // namespace
}  // namespace vorda::testing
