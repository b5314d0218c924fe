# Writes OUT: a C++ source with the bytes of every file named in LIST (lines
# "served name<TAB>source path") and the table webFiles() of server/pages.h.
file(STRINGS ${LIST} lines ENCODING UTF-8)
set(arrays "")
set(table "")
set(i 0)
string(REPEAT "." 128 line_hex)
foreach(line IN LISTS lines)
  string(FIND "${line}" "\t" tab)
  string(SUBSTRING "${line}" 0 ${tab} name)
  math(EXPR from "${tab} + 1")
  string(SUBSTRING "${line}" ${from} -1 path)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  # A string literal of \x escapes, 64 bytes per line: compilers read
  # these far faster than a brace list of the same bytes.
  string(REGEX REPLACE "(${line_hex})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  string(REPLACE "\n" "\"\n\"" bytes "${bytes}")
  string(APPEND arrays "const char f${i}[] =\n\"${bytes}\";\n")
  string(APPEND table "      {\"${name}\", {f${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from the web folder at build time; do not edit.
#include \"server/pages.h\"

namespace vorda {
namespace {
${arrays}}  // namespace

const std::vector<WebFile>& webFiles() {
  static const std::vector<WebFile> files = {
${table}  };
  return files;
}

}  // namespace vorda
")
file(RENAME ${OUT}.tmp ${OUT})
