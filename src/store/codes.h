#pragma once
// Fresh document codes for records that may also carry codes typed by hand.
#include <string>

#include "store/db.h"
#include "store/helpers.h"

namespace vorda {

// Whether a record in items holds the code, ignoring case.
template <class T>
bool codeHeld(const IdMap<T>& items, const std::string& code) {
  for (const auto& [id, rec] : items)
    if (equalFold(rec.code, code)) return true;
  return false;
}

// The next code of the prefix (nextCode) that held(code) does not claim:
// numbers whose code was typed in earlier are used up and skipped.
template <class Held>
std::string freshCode(const std::string& prefix, int width, Held held) {
  std::string code;
  do code = nextCode(prefix, width);
  while (held(code));
  return code;
}

}  // namespace vorda
