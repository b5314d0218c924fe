#pragma once
// The store's fields in their groups, declared once for everything that
// walks the store field by field (the recorder that undoes and journals
// changes, the journal's replay):
//   - tracked: the large maps and lists, which keep their encoding and tell
//     their changes (json/tracked.h);
//   - nullable tracked: the same, absent (written null) until first made
//     (moves, bankTxs, audit, pairKeys, sessions);
//   - small: the rest (version, seq, settings, remote), taken whole.
#include <cstddef>
#include <type_traits>

#include "store/db.h"

namespace vorda {

enum class FieldGroup { Tracked, NullableTracked, Small };

template <class M>
struct TrackedOf {
  using type = void;
};
template <class T>
struct TrackedOf<TrackedMap<T>> {
  using type = TrackedMap<T>;
};
template <class T>
struct TrackedOf<TrackedList<T>> {
  using type = TrackedList<T>;
};
template <class C>
struct TrackedOf<Nullable<C>> {
  using type = typename TrackedOf<C>::type;
};

template <class M>
constexpr FieldGroup groupOf() {
  if constexpr (std::is_void_v<typename TrackedOf<M>::type>)
    return FieldGroup::Small;
  else if constexpr (std::is_same_v<typename TrackedOf<M>::type, M>)
    return FieldGroup::Tracked;
  else
    return FieldGroup::NullableTracked;
}

// The tracked container of a tracked field: itself, or a nullable one's
// contents (null while absent).
template <class M>
typename TrackedOf<M>::type* containerOf(M& m) {
  if constexpr (groupOf<M>() == FieldGroup::Tracked)
    return &m;
  else
    return m.ptr();
}

// Calls f(field, index) for each field of the store, in file order; the
// field's member type M gives its group (groupOf<M>()).
template <class F>
void eachStoreField(F&& f) {
  size_t i = 0;
  json::eachField<DB>([&](const auto& field) { f(field, i++); });
}

// The number of the store's fields.
inline size_t storeFieldCount() {
  size_t n = 0;
  eachStoreField([&](const auto&, size_t) { ++n; });
  return n;
}

}  // namespace vorda
