/*
 * Tests the small functions the store relies on: random ids and numbered codes, rounding, dates,
 * Vietnamese text, money and passwords. The usual shape is a table of inputs and wanted results
 * walked by one loop, so a new case is a new row. Two things are shared by the whole process: the
 * store in gStore, which the HelpersCode fixture creates and drops around its tests, and the
 * accent table, which has to be set up with initAccentTable() before removeAccent() or norm() is
 * tested.
 */
#include "store/helpers.h"
#include "store/utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "store/db.h"

namespace vorda {
namespace {

// UTF-8 of one code point, written out here so that the checks below do not
// lean on the decoder under test.
std::string utf8Of(char32_t cp) {
  // Covers code points up to U+FFFF, which is enough for the rows of kAccentRows; there is no
  // four-byte form.
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    // For đ, U+0111: 0x111 >> 6 is 4, giving C4, and the low six bits are 0x11, giving 91.
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else {
    // For ấ, U+1EA5: the top four bits are 1, giving E1, the middle six are 0x3A, giving BA, and
    // the low six are 0x25, giving A5.
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

// U+FFFD in UTF-8, the character that stands in for an invalid byte.
const std::string kFFFD = "\xEF\xBF\xBD";

// An empty text passes, which the randomHex(0) case below needs; elsewhere the size is checked
// separately.
bool isLowerHex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

TEST(Helpers, NewIDIsSixteenLowerHexDigitsAndRandom) {
  std::set<std::string> seen;
  // Every position of the text must take every hexadecimal digit over many
  // draws: a constant, a lost nibble or a biased digit table shows up here.
  std::vector<std::set<char>> digitsAt(16);
  for (int i = 0; i < 2000; ++i) {
    std::string id = newID();
    // This has to be an ASSERT: the loop below reads 16 positions, and a shorter id would be read
    // past its end.
    ASSERT_EQ(id.size(), 16u) << id;
    ASSERT_TRUE(isLowerHex(id)) << id;
    seen.insert(id);
    for (size_t p = 0; p < 16; ++p) digitsAt[p].insert(id[p]);
  }
  // With 64 random bits in an id, a repeat among 2000 draws is so unlikely that a failure points
  // to the generator and not to chance.
  EXPECT_EQ(seen.size(), 2000u);
  for (size_t p = 0; p < 16; ++p) EXPECT_EQ(digitsAt[p].size(), 16u) << "position " << p;

  // The argument counts bytes, and each byte gives two digits: 0 gives an empty text and 16 gives
  // 32 digits.
  for (size_t n : {0, 1, 16}) {
    std::string h = randomHex(n);
    EXPECT_EQ(h.size(), 2 * n);
    EXPECT_TRUE(isLowerHex(h)) << h;
  }
}

// nextCode() keeps its counters in the seq map of the global store, so each test gets a new DB in
// which every prefix starts again at 1. Without the fixture the results would depend on which test
// ran first.
class HelpersCode : public ::testing::Test {
 protected:
  void SetUp() override { gStore = std::make_unique<DB>(); }
  void TearDown() override { gStore.reset(); }
};

TEST_F(HelpersCode, FirstCodeOfEveryPrefixHasItsWidth) {
  struct Case {
    const char* prefix;
    // The least number of digits after the prefix, not the length of the code: "NCC" with 5 and
    // "SP" with 6 both give eight characters.
    int width;
    const char* first;
  } cases[] = {
      {"SP", 6, "SP000001"},  {"KH", 6, "KH000001"},  {"NCC", 5, "NCC00001"},  {"KM", 4, "KM0001"},
      {"KK", 6, "KK000001"},  {"HD", 6, "HD000001"},  {"DH", 6, "DH000001"},   {"TH", 6, "TH000001"},
      {"PN", 6, "PN000001"},  {"THN", 6, "THN000001"}, {"CH", 6, "CH000001"},  {"PT", 6, "PT000001"},
      {"PC", 6, "PC000001"},  {"CA", 6, "CA000001"},  {"DHN", 6, "DHN000001"}, {"SC", 6, "SC000001"},
  };
  // This loop uses up number 1 of every prefix, and the checks after it count on that.
  for (const auto& c : cases) EXPECT_EQ(nextCode(c.prefix, c.width), c.first);
  // Each prefix has its own counter, also where one prefix starts another.
  EXPECT_EQ(nextCode("TH", 6), "TH000002");
  EXPECT_EQ(nextCode("THN", 6), "THN000002");
  EXPECT_EQ(nextCode("DH", 6), "DH000002");
  EXPECT_EQ(nextCode("DHN", 6), "DHN000002");
  // The map holds the last number given out, not the next one: TH has had two codes and stands at
  // 2.
  EXPECT_EQ(db().seq.at("TH"), 2);
  EXPECT_EQ(db().seq.at("SP"), 1);
  // One counter for each of the 16 rows; the second round of calls has added none.
  EXPECT_EQ(db().seq.size(), 16u);
}

TEST_F(HelpersCode, CountersCarryOnAndOverflowTheWidth) {
  std::string code;
  for (int i = 1; i <= 123; ++i) code = nextCode("HD", 6);
  EXPECT_EQ(code, "HD000123");
  EXPECT_EQ(db().seq.at("HD"), 123);

  // The width pads but never cuts: 999999 + 1 = 1000000 has seven digits and is written with all
  // of them. Cutting to six would give HD000000 and later repeat codes already in use.
  db().seq["HD"] = 999999;
  EXPECT_EQ(nextCode("HD", 6), "HD1000000");
  db().seq["KM"] = 9999;
  EXPECT_EQ(nextCode("KM", 4), "KM10000");
  // A counter beyond 32 bits is written whole.
  db().seq["PN"] = 4294967296;
  // The counter was set to 2^32. One held in 32 bits would have wrapped to 0 there and given
  // PN000001 again.
  EXPECT_EQ(nextCode("PN", 6), "PN4294967297");
  EXPECT_EQ(db().seq.at("PN"), 4294967297);
}

TEST(Helpers, RoundHalvesAwayFromZero) {
  struct Case {
    double x, want;
  } cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {0.5, 1},
      {-0.5, -1},
      {1.5, 2},
      {-1.5, -2},
      {1.4999, 1},
      {-1.4999, -1},
      {0.49999999999999994, 0},  // x + 0.5 rounds up to 1 in floating point
      {4503599627370497, 4503599627370497},  // 2^52 + 1: x + 0.5 is not exact
      {2345678.5, 2345679},
      {-0.4, 0},
      {-0.0, 0},
      {0, 0},
  };
  for (const auto& c : cases) {
    // The namespace is written out to tell this function from the round of the C library.
    EXPECT_EQ(vorda::round(c.x), c.want) << c.x;
    // 0 and -0 compare equal, so the check above cannot tell them apart; the sign bit can. This
    // matters for rows such as -0.4, where the result is zero but the input was negative.
    EXPECT_EQ(std::signbit(vorda::round(c.x)), std::signbit(c.want)) << c.x << ": a zero comes out as 0, never -0";
  }
}

// Counted in thousandths, 2.5005 is 2500.5, a tie that goes away from zero to 2501, hence 2.501;
// -2.5005 mirrors it.
TEST(Helpers, Round3KeepsThreeDecimalsWithTiesAwayFromZero) {
  struct Case {
    double x, want;
  } cases[] = {
      {1.23456, 1.235}, {-1.23456, -1.235}, {2.5005, 2.501}, {-2.5005, -2.501}, {0.0025, 0.003},
      {-0.0025, -0.003}, {0.0004, 0},       {2, 2},          {1.2, 1.2},        {-7.1234, -7.123},
      {-0.0004, 0},      {-0.0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round3(c.x), c.want) << c.x;
    EXPECT_EQ(std::signbit(round3(c.x)), std::signbit(c.want)) << c.x << ": a zero comes out as 0, never -0";
  }
}

TEST(Helpers, NzAndNzsReplaceOnlyExactZeroAndEmpty) {
  EXPECT_EQ(nz(0, 1), 1);
  // -0.0 compares equal to 0 and so counts as zero.
  EXPECT_EQ(nz(-0.0, 1), 1);
  EXPECT_EQ(nz(-2, 1), -2);
  EXPECT_EQ(nz(1e-300, 1), 1e-300);
  EXPECT_EQ(nz(0.5, 1), 0.5);
  // NaN is not equal to 0, so it is passed through and not replaced. It is not equal to itself
  // either, which is why the check uses isnan.
  EXPECT_TRUE(std::isnan(nz(std::nan(""), 1)));

  EXPECT_EQ(nzs("", "x"), "x");
  // A blank is not an empty text: a caller that wants blanks replaced too has to trim first.
  EXPECT_EQ(nzs(" ", "x"), " ");
  EXPECT_EQ(nzs("a", "x"), "a");
  EXPECT_EQ(nzs("", ""), "");
}

TEST(Helpers, TodayIsTheLocalDate) {
  auto localDate = [] {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // The date takes ten characters and a closing zero byte, which fit in 16.
    char buf[16];
    strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  // The date is read before and after the call. If midnight falls in between, today() may rightly
  // give either day, and a single reading would make the test fail now and then.
  std::string before = localDate();
  std::string got = today();
  std::string after = localDate();
  EXPECT_TRUE(got == before || got == after) << got;
  EXPECT_EQ(got.size(), 10u);
}

// A date moved by n days or months from a time written with its offset.
struct DateCase {
  const char* t;
  int64_t n;
  const char* want;
};
// Taking the function as a pointer lets addDays and addMonths share one loop.
void expectDates(std::string (*add)(const Time&, int64_t), std::initializer_list<DateCase> cases) {
  for (const DateCase& c : cases) {
    auto t = Time::parse(c.t);
    // An ASSERT inside a helper leaves only the helper: the remaining rows are skipped, but the
    // calling test goes on. It has to come before *t, which needs a time that was parsed.
    ASSERT_TRUE(t) << c.t;
    EXPECT_EQ(add(*t, c.n), c.want) << c.t << " + " << c.n;
  }
}

// Times at 23:30 local (+07:00) lie on the previous day in UTC: the day of a
// time must come from its own offset.
TEST(Helpers, AddDaysCarriesMonthsAndYearsInTheTimesOffset) {
  // The rows cross month ends, leap days and years in both directions: 31 days back from 15 March
  // 2025 is 15 days to 28 February and 16 more to the 12th. 2100 has no 29 February, being
  // divisible by 100 but not by 400. The INT64_MAX row would overflow if the count were simply
  // added to a day number, so the limit has to apply before the sum.
  expectDates(addDays, {
                           {"2025-01-31T10:00:00+07:00", 1, "2025-02-01"},
                           {"2025-02-28T10:00:00+07:00", 1, "2025-03-01"},
                           {"2024-02-28T10:00:00+07:00", 1, "2024-02-29"},
                           {"2024-03-01T10:00:00+07:00", -1, "2024-02-29"},
                           {"2025-12-31T10:00:00+07:00", 1, "2026-01-01"},
                           {"2026-01-01T00:30:00+07:00", -1, "2025-12-31"},
                           {"2025-03-15T10:00:00+07:00", 0, "2025-03-15"},
                           {"2025-03-15T10:00:00+07:00", 365, "2026-03-15"},
                           {"2025-03-15T10:00:00+07:00", -31, "2025-02-12"},
                           {"2100-02-28T10:00:00+07:00", 1, "2100-03-01"},
                           {"2025-03-31T23:30:00+07:00", 0, "2025-03-31"},
                           {"2025-03-31T23:30:00+07:00", 1, "2025-04-01"},
                           // 2025-04-01 06:30 in Ho Chi Minh City, still 31 March where written.
                           {"2025-03-31T18:30:00-05:00", 0, "2025-03-31"},
                           {"2025-03-31T18:30:00-05:00", 1, "2025-04-01"},
                           // 2025-12-31 19:30 in Ho Chi Minh City, already the new year in UTC+14.
                           {"2026-01-01T02:30:00+14:00", 0, "2026-01-01"},
                           {"2025-12-31T12:30:00Z", 0, "2025-12-31"},
                           // Credit days no shop gives stop at the last and first days a
                           // date can be written with.
                           {"2025-03-15T10:00:00+07:00", 3000000000, "9999-12-31"},
                           {"2025-03-15T10:00:00+07:00", INT64_MAX, "9999-12-31"},
                           {"2025-03-15T10:00:00+07:00", -3000000000, "0001-01-01"},
                           {"2025-03-15T10:00:00+07:00", INT64_MIN, "0001-01-01"},
                           {"9999-12-30T10:00:00+07:00", 2, "9999-12-31"},
                       });
  // A local time built here takes this machine's offset.
  EXPECT_EQ(addDays(Time::local(2025, 12, 31, 23, 59, 59), 1), "2026-01-01");
}

// A day the target month lacks runs on into the next month instead of stopping at the month's end.
// 31 January 2025 plus one month is 31 February, three days past the 28th, so 3 March; in the leap
// year 2024 it is two days past the 29th, so 2 March. 120000 months are 10000 years, beyond the
// last date that can be written.
TEST(Helpers, AddMonthsRunsPastShortMonthsAndStaysWithinTheYears) {
  expectDates(addMonths, {
                             {"2025-03-15T10:00:00+07:00", 12, "2026-03-15"},
                             {"2025-11-15T10:00:00+07:00", 3, "2026-02-15"},
                             {"2025-01-31T10:00:00+07:00", 1, "2025-03-03"},
                             {"2024-01-31T10:00:00+07:00", 1, "2024-03-02"},
                             {"2025-01-15T10:00:00+07:00", -1, "2024-12-15"},
                             // 31 March where written (1 April in Ho Chi Minh City): 31 April is 1 May.
                             {"2025-03-31T18:30:00-05:00", 1, "2025-05-01"},
                             {"2025-03-15T10:00:00+07:00", 120000, "9999-12-31"},
                             {"2025-03-15T10:00:00+07:00", INT64_MAX, "9999-12-31"},
                             {"2025-03-15T10:00:00+07:00", INT64_MIN, "0001-01-01"},
                         });
}

// The addresses shown to the shop are those the web port answers on.
TEST(Helpers, ServedAddressesAreThoseListenedOn) {
  const std::vector<std::string> lan = {"192.168.1.5", "10.0.0.7"};
  struct Case {
    std::string listen;
    std::vector<std::string> want;
  } cases[] = {
      {"0.0.0.0", lan}, {"", lan}, {"::", lan}, {"10.0.0.7", {"10.0.0.7"}}, {"127.0.0.1", {}}, {"192.168.9.9", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(servedOf(lan, c.listen), c.want) << c.listen;
}

// Only the date of the time is compared, so 23:59:59.999 on the last day is still inside. The
// bounds are compared as text, which agrees with the calendar only while month and day are written
// with two digits.
TEST(Helpers, InRangeIncludesBothBoundsAndOpensEmptyOnes) {
  struct Case {
    const char* t;
    const char* from;
    const char* to;
    bool want;
  } cases[] = {
      {"2025-03-31T10:00:00+07:00", "2025-03-31", "", true},
      {"2025-03-31T10:00:00+07:00", "2025-03-31", "2025-03-30", false},
      {"2025-03-31T10:00:00+07:00", "", "2025-03-31", true},
      {"2025-03-31T10:00:00+07:00", "", "2025-03-30", false},
      {"2025-03-31T10:00:00+07:00", "2025-04-01", "", false},
      {"2025-03-31T10:00:00+07:00", "", "", true},
      {"2025-03-31T10:00:00+07:00", "2025-03-01", "2025-03-31", true},
      {"2025-03-31T00:00:00+07:00", "2025-03-31", "2025-03-31", true},
      {"2025-03-31T23:59:59.999+07:00", "2025-03-31", "2025-03-31", true},
      // The day is read in the time's own offset, not the machine's.
      {"2025-03-31T18:30:00-05:00", "2025-03-31", "2025-03-31", true},
      {"2025-03-31T18:30:00-05:00", "2025-04-01", "", false},
      // Plain text comparison: "2025-03-31" sorts before "2025-3-1".
      {"2025-03-31T10:00:00+07:00", "2025-3-1", "", false},
      {"2025-03-31T10:00:00+07:00", "", "2025-3-1", true},
  };
  for (const auto& c : cases) {
    auto t = Time::parse(c.t);
    ASSERT_TRUE(t) << c.t;
    EXPECT_EQ(inRange(*t, c.from, c.to), c.want) << c.t << " in " << c.from << ".." << c.to;
  }
}

// The accented letters of each plain letter, small and capital, typed here
// independently of the table in the code.
struct AccentRow {
  char plain;
  // The two texts run in parallel: position i holds the same letter, small and capital. With
  // 32-bit characters one element is one letter, so they can be walked by index.
  std::u32string small, capital;
};
// 17 letters for a, 11 for e, 5 for i, 17 for o, 11 for u, 5 for y and 1 for d make 67, or 134
// with the capitals; the test below checks that total.
const AccentRow kAccentRows[] = {
    {'a', U"àáạảãâầấậẩẫăằắặẳẵ", U"ÀÁẠẢÃÂẦẤẬẨẪĂẰẮẶẲẴ"},
    {'e', U"èéẹẻẽêềếệểễ", U"ÈÉẸẺẼÊỀẾỆỂỄ"},
    {'i', U"ìíịỉĩ", U"ÌÍỊỈĨ"},
    {'o', U"òóọỏõôồốộổỗơờớợởỡ", U"ÒÓỌỎÕÔỒỐỘỔỖƠỜỚỢỞỠ"},
    {'u', U"ùúụủũưừứựửữ", U"ÙÚỤỦŨƯỪỨỰỬỮ"},
    {'y', U"ỳýỵỷỹ", U"ỲÝỴỶỸ"},
    {'d', U"đ", U"Đ"},
};

TEST(Helpers, RemoveAccentMapsEveryLetterOfTheTable) {
  // The tests that call removeAccent() or norm() set up the table first, so each of them can also
  // run alone.
  initAccentTable();
  std::set<char32_t> all;
  std::string joined, joinedPlain;
  for (const auto& row : kAccentRows) {
    // The loop below indexes both texts by the size of the small one, so a row with fewer capitals
    // must stop here.
    ASSERT_EQ(row.small.size(), row.capital.size()) << row.plain;
    // Moves the letter to the same place among the capitals: for 'd', 100 - 97 + 65 = 68, which is
    // 'D'.
    char capitalPlain = char(row.plain - 'a' + 'A');
    for (size_t i = 0; i < row.small.size(); ++i) {
      for (auto [cp, want] : {std::pair{row.small[i], row.plain}, std::pair{row.capital[i], capitalPlain}}) {
        all.insert(cp);
        std::string letter = utf8Of(cp);
        EXPECT_EQ(removeAccent(letter), std::string(1, want)) << "U+" << std::hex << uint32_t(cp);
        joined += letter;
        joinedPlain += want;
      }
    }
  }
  // A letter typed twice in the rows would vanish in the set and leave fewer than 134.
  EXPECT_EQ(all.size(), 134u);
  // The same letters in one run show that decoding keeps in step from one letter to the next.
  EXPECT_EQ(removeAccent(joined), joinedPlain);
  EXPECT_EQ(removeAccent("Đồ Uống Cà Phê Sữa Đá"), "Do Uong Ca Phe Sua Da");
}

// Decoding resumes one byte after a failure, not after the length the first byte announced. In E1
// BA x the E1 asks for two more bytes and x is not one; E1 and BA are replaced separately and x
// survives.
TEST(Helpers, RemoveAccentCopiesOtherTextAndReplacesInvalidBytes) {
  initAccentTable();
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Hello, 123 !", "Hello, 123 !"},
      // Accented letters outside Vietnamese stay as they are.
      {"çñüöäÿčǎāő", "çñüöäÿčǎāő"},
      {"ĐƠN GIÁ €5 日本", "DON GIA €5 日本"},
      // A letter followed by a combining mark is not in the table: the mark
      // stays.
      {"a\xCC\x80", "a\xCC\x80"},
      {"Do\xCC\x82\xCC\x80", "Do\xCC\x82\xCC\x80"},
      // Invalid UTF-8: every byte that starts no valid character is U+FFFD.
      {"\xFF", kFFFD},
      {"a\xC3", "a" + kFFFD},
      {"\xC3\xA0\x80", "a" + kFFFD},
      {"\xE1\xBA" "x", kFFFD + kFFFD + "x"},
      {"\xC0\xAF", kFFFD + kFFFD},               // overlong "/"
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},    // a surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a valid four-byte character
  };
  for (const auto& c : cases) EXPECT_EQ(removeAccent(c.in), c.want) << c.in;
}

// Letters outside the Vietnamese table are lower-cased but keep their marks, as ÄÖÜ shows, and a
// sigma at the end of a word becomes the ordinary small one. Some literals are split after an
// escape because a following letter from a to f, small or capital, would be read as part of the
// hexadecimal number.
TEST(Helpers, NormTrimsUnicodeBlanksAndLowerCases) {
  initAccentTable();
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  Đồ Uống  ", "do uong"},
      {"ĐẶNG", "dang"},
      {"\t\n\r\v\f Cà  Phê \n", "ca  phe"},  // inner blanks are kept
      {"\xC2\xA0" "Bánh\xE3\x80\x80", "banh"},   // no-break space, ideographic space
      {"\xE2\x80\x83Sữa\xC2\x85\xE2\x80\xA8", "sua"},  // em space, NEL, line separator
      {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // zero-width space is no blank
      {"ÄÖÜ ΣΑΣ ДОМ", "äöü σασ дом"},
      {"MÃ SỐ THUẾ", "ma so thue"},
      {"   ", ""},
      {"", ""},
      {" \xFF ", kFFFD},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.want) << c.in;
}

// Unlike norm(), this returns what it keeps byte for byte, invalid bytes included. Blanks have to
// be recognised as whole characters: U+0085 is C2 85 in UTF-8, so a lone 85 at the end is not one
// and must stay.
TEST(Helpers, TrimSpaceKeepsInnerTextAndInvalidBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {" a b ", "a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},
      {"x\x85", "x\x85"},    // a lone continuation byte is not U+0085
      {"\xA0x", "\xA0x"},
      {"x\xC2", "x\xC2"},
      {" \xC3\xA9 ", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

// Folding is one character for one, so ß does not match ss, and accents still count. The Kelvin
// sign takes three bytes and k takes one, so texts of different byte length can be equal and must
// not be refused by size.
TEST(Helpers, EqualFoldComparesWithoutCase) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"admin", "ADMIN", true},
      {"Admin", "aDmIn", true},
      {"Đặng Thu", "đẶNG tHU", true},
      {"SP0001", "sp0001", true},
      {"\xE2\x84\xAA", "k", true},  // Kelvin sign folds to k
      {"", "", true},
      {"admin", "admin ", false},
      {"a", "", false},
      {"e", "é", false},
      {"Đ", "D", false},
      {"ß", "ss", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " / " << c.b;
    // The folded texts agree exactly when the comparison does.
    EXPECT_EQ(foldCase(c.a) == foldCase(c.b), c.want) << c.a << " / " << c.b;
  }
}

TEST(Helpers, SameSecretComparesWholeTexts) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(sameSecret(key, key));
  // The wrong keys are an empty one, one character short, one too long, one with another first
  // digit, and one whose last f is a capital: a comparison that stops early or ignores case would
  // accept one of them.
  for (const std::string& other : {std::string(), key.substr(1), key + "0", std::string("1") + key.substr(1),
                                   std::string(key.substr(0, 31)) + "F"})
    EXPECT_FALSE(sameSecret(other, key)) << other;
}

TEST(Helpers, Utf8PrefixEndsOnACharacterBoundary) {
  struct Case {
    std::string s;
    // Two separate limits, one in characters and one in bytes; npos switches a limit off. The four
    // characters of "Điện" take seven bytes, so the two must not be mixed up.
    size_t chars, bytes;
    std::string want;
  } cases[] = {
      {"abcdef", 4, std::string::npos, "abcd"},
      {"Điện thoại", 4, std::string::npos, "Điện"},
      {"ab\xE1\xBB\xAF", std::string::npos, 4, "ab"},  // ữ takes three bytes: none of it
      {"ab\xE1\xBB\xAF", std::string::npos, 5, "abữ"},
      {"a\xFF\xFEz", 2, std::string::npos, "a\xFF"},  // an invalid byte counts as one
      {"", 3, 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::prefix(c.s, c.chars, c.bytes), c.want) << c.s;
}

// Rounding comes before grouping, so 999.5 becomes 1000 and gets its dot. The sign is that of the
// amount before rounding: -0.4 gives "-0", while -0.0 is not below zero and gives "0". The last
// row lies beyond a 64-bit integer, so the digits cannot come from a conversion to one.
TEST(Helpers, MoneyGroupsWholeDong) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {2345678.5, "2.345.679"},
      {-1500, "-1.500"},
      {999, "999"},
      {999.5, "1.000"},
      {1000, "1.000"},
      {0, "0"},
      {0.4, "0"},
      {-0.4, "-0"},
      {-0.0, "0"},
      {-2.5, "-3"},
      {100000, "100.000"},
      {123456, "123.456"},
      {1234567, "1.234.567"},
      {-1234567890123, "-1.234.567.890.123"},
      {1e21, "1.000.000.000.000.000.000.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(money(c.x), c.want) << c.x;
}

// Records with an empty kdf are still checked with this hash, so a change to its input or its form
// would shut out the users who have one.
TEST(Helpers, HashPwIsSha256OfSaltBarPassword) {
  // Values from `printf '%s' 'salt|password' | sha256sum`.
  struct Case {
    const char* salt;
    const char* pw;
    const char* want;
  } cases[] = {
      {"salt", "pw", "b1f11562c5895496060c487964807d9954662300b4af4329a14b29210c70d94f"},
      {"0123456789abcdef", "tepuk", "e69f7e7d670ea06a4bca7bbd9323af27493144ae602140d0d9fbdae072642e22"},
      {"a148faa8d76b100a", "Mật khẩu 1", "b51c5dfadf8ffdc2390725e8c3f69a256407efaaa6c811346b23ddc6ba4c699e"},
      {"", "", "cbe5cfdf7c2118a9c3d78ef1d684f3afa089201352886449a06a6511cfef74a7"},
  };
  for (const auto& c : cases) EXPECT_EQ(hashPw(c.salt, c.pw), c.want) << c.salt << "|" << c.pw;
  // The empty text hashes differently from the row with empty salt and password above, where the
  // bar is still hashed.
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Helpers, SetPasswordDerivesScryptWithANewSaltEveryTime) {
  User u;
  setPassword(u, "tepuk");
  // The record names the function and its parameters, which is what lets a later check repeat the
  // derivation or tell that it is outdated.
  EXPECT_EQ(u.passKdf, passwordKdf());
  EXPECT_TRUE(u.passKdf.starts_with("scrypt:N=")) << u.passKdf;
  // 32 digits are 16 random bytes, twice the salt of a first administrator made by ensure().
  EXPECT_EQ(u.salt.size(), 32u);
  EXPECT_TRUE(isLowerHex(u.salt)) << u.salt;
  EXPECT_EQ(u.passHash.size(), 64u);
  EXPECT_TRUE(isLowerHex(u.passHash)) << u.passHash;
  EXPECT_NE(u.passHash, hashPw(u.salt, "tepuk"));
  EXPECT_TRUE(passwordMatches(passwordRecord(u), "tepuk"));
  EXPECT_FALSE(passwordOutdated(passwordRecord(u)));

  // Taken before the next call, which overwrites the salt and hash in u.
  const PasswordRecord first = passwordRecord(u);
  setPassword(u, "tepuk");
  EXPECT_NE(u.salt, first.salt);
  // The password is the same, so the difference comes from the salt alone: equal passwords cannot
  // be told from equal hashes.
  EXPECT_NE(u.passHash, first.hash);
  EXPECT_TRUE(passwordMatches(passwordRecord(u), "tepuk"));
}

TEST(Helpers, PasswordRecordsThatMatch) {
  const PasswordRecord made = hashPassword("Mật khẩu 1");
  // Changes only the name of the function. Salt and hash still belong to the right password, so a
  // refusal is due to that text and nothing else.
  auto with = [&](std::string kdf) {
    PasswordRecord r = made;
    r.kdf = std::move(kdf);
    return r;
  };
  // An empty kdf marks the older SHA-256 form; salt and hash are those of a row in the hashPw()
  // test.
  const PasswordRecord old{"", "a148faa8d76b100a", "b51c5dfadf8ffdc2390725e8c3f69a256407efaaa6c811346b23ddc6ba4c699e"};
  // An empty hash matches nothing, not even an empty password. Parameters in a record are not
  // simply obeyed: scrypt needs 128 * N * r bytes, and N = 1048576 with r = 8 makes that 2^30, a
  // gigabyte for one login. The name must also be understood to its end, so text after valid
  // parameters is refused.
  struct Case {
    const char* name;
    PasswordRecord record;
    std::string password;
    bool matches;
  } cases[] = {
      {"scrypt, the password", made, "Mật khẩu 1", true},
      {"scrypt, another password", made, "Mật khẩu 2", false},
      {"scrypt, a trailing blank", made, "Mật khẩu 1 ", false},
      {"the old SHA-256, the password", old, "Mật khẩu 1", true},
      {"the old SHA-256, another password", old, "mật khẩu 1", false},
      {"no hash at all", {"", "a148faa8d76b100a", ""}, "", false},
      {"an unknown function", with("argon2:m=1"), "Mật khẩu 1", false},
      {"other parameters", with("scrypt:N=1024,r=8,p=1"), "Mật khẩu 1", false},
      {"N no power of two", with("scrypt:N=1000,r=8,p=1"), "Mật khẩu 1", false},
      {"a gigabyte asked for", with("scrypt:N=1048576,r=8,p=1"), "Mật khẩu 1", false},
      {"trailing text", with(made.kdf + ",x=1"), "Mật khẩu 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(passwordMatches(c.record, c.password), c.matches) << c.name;
  EXPECT_TRUE(passwordOutdated(old));
  // Outdated means only that the kdf is not the current one; passwordMatches() refuses this same
  // record.
  EXPECT_TRUE(passwordOutdated(with("scrypt:N=1024,r=8,p=1")));
}

// The shipped password is asked for on every page load of an administrator:
// its answer follows the record as it changes.
TEST(Helpers, PasswordIsFollowsTheRecord) {
  User u;
  setPassword(u, "tepuk");
  EXPECT_TRUE(passwordIs(u, "tepuk"));
  EXPECT_FALSE(passwordIs(u, "tepuk2"));
  // An answer remembered from the checks above would still be true here, so it must not outlive
  // the record it was worked out for.
  setPassword(u, "Mat-khau-moi");
  EXPECT_FALSE(passwordIs(u, "tepuk"));
  // This form of setPassword() takes a finished record. The answer turns true again, now through
  // SHA-256, so it follows a change of function as well as of salt and hash.
  setPassword(u, PasswordRecord{"", "0123456789abcdef", hashPw("0123456789abcdef", "tepuk")});
  EXPECT_TRUE(passwordIs(u, "tepuk"));
}

}  // namespace
}  // namespace vorda
