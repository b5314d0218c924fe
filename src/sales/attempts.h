#pragma once
// Postings made once per attempt key: a POS that never got the reply of a
// checkout (a time-out, a dropped connection, a server stopped before it
// answered) sends it again with the same key, and the document that key
// made is given back, unchanged, instead of a second one. Keys are the
// user's own (another user's same key is another posting). They are kept in
// the store (DB::attempts), written in the same change as the document they
// answered, so a restart finds them; each user keeps the newest
// kKeptAttempts. A repeat that arrives while the first still runs waits for
// gLock and finds the key. A posting without a key is always new.
#include <cstddef>
#include <string>
#include <string_view>

#include "store/db.h"

namespace vorda {

// How many answered attempts each user keeps, newest first.
constexpr size_t kKeptAttempts = 4096;

// The id of the document an earlier posting of this kind by user made under
// key, or null when there is none (no key, a key not seen, or one that made
// another kind of posting). Refuses (ApiErr) a key no POS would send.
// Caller holds gLock (checked).
const std::string* answeredAttempt(const User& user, const std::string& key, std::string_view kind);

// Keeps that key made document id, dropping the user's oldest beyond
// kKeptAttempts. Does nothing without a key. Caller holds gLock (checked).
void rememberAttempt(const User& user, const std::string& key, std::string_view kind, const std::string& id);

// make() posts the document (refusing, ApiErr, before any change) and gives
// it, stored in docs; under a key already answered the document it made is
// given instead, unless it is gone from docs (a restore took it away): then
// the posting is made anew.
template <class T, class Make>
const T& postOnce(const User& user, const std::string& key, std::string_view kind, const IdMap<T>& docs, Make&& make) {
  if (const std::string* id = answeredAttempt(user, key, kind))
    if (auto it = docs.find(*id); it != docs.end()) return it->second;
  const T& made = make();
  rememberAttempt(user, key, kind, made.id);
  return made;
}

}  // namespace vorda
