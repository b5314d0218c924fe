#pragma once
// Maps and lists that keep their encoding between encodings.
//
// The store's large maps and lists are TrackedMap<T> (the interface of
// std::map<std::string, T>) and TrackedList<T> (that of std::vector<T>).
// Each keeps its JSON encoding cut into slices, runs of neighbouring keys or
// indexes of about sliceTarget() bytes, and knows which slices changed since
// they were encoded: a save re-encodes only those and hands the writer the
// others as they were (immutable shared buffers).
//
// What marks a slice changed is any non-const access, conservatively: a
// non-const iterator marks the element's slice each time it is dereferenced
// (find, lower_bound, insert, emplace, begin and the like hand out such
// iterators), operator[], at, front and back mark their element, insert and
// erase mark where they act, and clear, swap, assignment, data() and the
// conversion to the underlying container drop the whole cache. Const access
// marks nothing: code that only reads takes the store const, so that reading
// does not make the next save encode more. Each mark is also told, as one
// event (Mark: a key, an index, the front or the whole), to the container's
// observer, if it has one: for the store's containers, the recorder that
// undoes a failed request and journals a successful one (store/recorder.h).
//
// The marks hold only under this rule: no pointer or reference into one of
// these containers is used to change a record after the hold of the global
// lock in which it was obtained (a save in between would have taken the
// record's slice as it was). Nothing keeps one across requests (lookups keep
// ids), and code that releases the lock within a request (withoutLock) looks
// records up again after it.
//
// The caches built on the marks, kept between requests, are in
// json/kept.h.
//
// Until a container is first encoded through its cache (refreshSlices) it
// has no slices and marks cost nothing. Copies and moved-to containers start
// without a cache.
#include <concepts>
#include <functional>
#include <unordered_set>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json.h"

namespace vorda::json {

// The size a slice is cut at. Set once at start (tests set a small one, so
// that a small store has many slices).
size_t sliceTarget();
void setSliceTarget(size_t bytes);

using SliceBytes = std::shared_ptr<const std::string>;

// A number no container has had as its epoch (TrackedMap::epoch).
uint64_t newEpoch();

// One change to a tracked container, as its observer hears of it: before
// the change is made, so that the observer still sees what was there (an
// insertion is told just after it, with absent set). Every kind of access
// that may change the container tells one of these; const access tells
// nothing.
struct Mark {
  enum class Kind {
    Key,    // a map's record under key changes, comes (absent: it was not there) or goes
    From,   // a list changes from index on (an element set, inserted or erased, the list grown or cut)
    Front,  // a list's first index elements are about to go
    Whole,  // the whole container is replaced, cleared or handed out for any use
  };
  Kind kind = Kind::Whole;
  const std::string* key = nullptr;
  size_t index = 0;
  bool absent = false;
  const void* source = nullptr;  // the container that tells it
};

// Who hears of a container's changes: the store's recorder
// (store/recorder.h), which keeps what is needed to undo them and to
// journal them. A container tells its one observer, if it has one; copies
// and moved-to containers start without, assignment keeps the observer of
// the container assigned to.
class Observer {
 public:
  virtual void marked(const Mark& m) = 0;

 protected:
  ~Observer() = default;
};

// An encoding made of pieces: views of shared slices, literal punctuation and
// texts of its own. owners keeps every viewed buffer alive.
struct EncodedParts {
  std::vector<std::string_view> views;
  std::vector<SliceBytes> owners;
  size_t size = 0;

  // A text of static storage (punctuation, field keys).
  void literal(std::string_view s) {
    if (s.empty()) return;
    views.push_back(s);
    size += s.size();
  }
  void shared(const SliceBytes& b) {
    if (!b || b->empty()) return;
    owners.push_back(b);
    views.push_back(*b);
    size += b->size();
  }
  void own(std::string s) {
    if (!s.empty()) shared(std::make_shared<const std::string>(std::move(s)));
  }
  // The pieces joined.
  std::string joined() const;
  // Offset of the first byte where the joined pieces and whole differ, or
  // npos when they are the same.
  size_t firstDifference(std::string_view whole) const;
};

// What one encoded slice becomes: its new pieces (a slice that grew past
// the target is cut), each with the first key or element count it covers.
struct SlicePiece {
  std::string first;  // maps: first key (the first piece keeps the slice's own)
  size_t count = 0;   // lists: elements
  SliceBytes bytes;
};

// The cache of one tracked container: its slices, which of them changed,
// and the work of bringing them up to date. Run under the global lock.
class SliceCache {
 public:
  virtual ~SliceCache() = default;
  bool built() const { return built_; }
  size_t dirtySlices() const { return built_ ? dirty_ : 0; }
  size_t slices() const { return built_ ? sliceCount() : 0; }
  // Bytes held by the cached slices.
  virtual size_t cachedBytes() const = 0;

  // Makes the slices of a container without a cache, every one to be
  // encoded.
  virtual void plan() = 0;
  virtual size_t sliceCount() const = 0;
  virtual bool isDirty(size_t i) const = 0;
  // Encodes slice i (thread-safe against other slices of any container
  // while nothing changes).
  virtual std::vector<SlicePiece> encodeSlice(size_t i, Writer& scratch) const = 0;
  // Puts the encoded slices in place: done[i] holds the pieces of slice i
  // when it was encoded, and is empty otherwise.
  virtual void commit(std::vector<std::vector<SlicePiece>>& done) = 0;
  // Appends the container's encoding; every slice must be up to date.
  virtual void appendParts(EncodedParts& out) const = 0;

 protected:
  bool built_ = false;
  size_t dirty_ = 0;
};

// Brings the given caches up to date on several threads, slice by slice,
// until done or until the deadline passes (slices begun before it are
// finished; containers not cut into slices yet are cut one by one while it
// allows). Gives whether every slice is now up to date. Caller holds the
// global lock. bytes, when given, is increased by the bytes encoded.
bool refreshSlices(const std::vector<SliceCache*>& caches, std::chrono::steady_clock::time_point deadline,
                   size_t* bytes = nullptr);

// ---------------------------------------------------------------- shared

// What a tracked map and a tracked list share: the underlying container (of
// records T), copies and assignments that start without a cache,
// whole-container access (which drops it), const reading and the observer.
// Derived has invalidate().
template <class Derived, class C, class T>
class TrackedBase : public SliceCache {
 public:
  using size_type = typename C::size_type;
  using difference_type = typename C::difference_type;
  using const_iterator = typename C::const_iterator;
  using const_reverse_iterator = typename C::const_reverse_iterator;

  // The underlying container for reading.
  const C& base() const { return c_; }
  operator const C&() const { return c_; }
  // The underlying container for any use: the cache is dropped.
  C& whole() {
    changingWhole();
    self().invalidate();
    return c_;
  }
  operator C&() { return whole(); }

  // Who hears of this container's changes (null: no one).
  Observer* observer() const { return observer_; }
  void observe(Observer* o) { observer_ = o; }

  // A member template, so that instantiating the container for a record
  // without == does not instantiate it.
  template <class U = T>
    requires std::equality_comparable<U>
  bool operator==(const Derived& o) const {
    return c_ == o.base();
  }

  // ---- reading
  const_iterator begin() const { return c_.begin(); }
  const_iterator end() const { return c_.end(); }
  const_iterator cbegin() const { return c_.begin(); }
  const_iterator cend() const { return c_.end(); }
  const_reverse_iterator rbegin() const { return c_.rbegin(); }
  const_reverse_iterator rend() const { return c_.rend(); }
  const_reverse_iterator crbegin() const { return c_.rbegin(); }
  const_reverse_iterator crend() const { return c_.rend(); }
  bool empty() const { return c_.empty(); }
  size_type size() const { return c_.size(); }
  size_type max_size() const { return c_.max_size(); }

  void clear() {
    changingWhole();
    c_.clear();
    self().invalidate();
  }
  void swap(Derived& o) {
    changingWhole();
    o.changingWhole();
    c_.swap(static_cast<TrackedBase&>(o).c_);
    self().invalidate();
    o.invalidate();
  }

 protected:
  TrackedBase() = default;
  explicit TrackedBase(C c) : c_(std::move(c)) {}
  TrackedBase(const TrackedBase& o) : SliceCache(), c_(o.c_) {}
  TrackedBase(TrackedBase&& o) noexcept : SliceCache() {
    o.changingWhole();
    c_ = std::move(o.c_);
    o.self().invalidate();
  }
  TrackedBase& operator=(const TrackedBase& o) {
    if (this != &o) take(o.c_);
    return *this;
  }
  TrackedBase& operator=(TrackedBase&& o) noexcept {
    if (this != &o) {
      o.changingWhole();
      take(std::move(o.c_));
      o.self().invalidate();
    }
    return *this;
  }
  // The container becomes c.
  void take(C c) {
    changingWhole();
    c_ = std::move(c);
    self().invalidate();
  }
  void tell(Mark m) {
    if (!observer_) return;
    m.source = &self();
    observer_->marked(m);
  }
  void changingWhole() { tell(Mark{Mark::Kind::Whole}); }
  Derived& self() { return static_cast<Derived&>(*this); }

  C c_;
  Observer* observer_ = nullptr;
};

// An iterator of a tracked container that marks the element it reaches
// each time it is dereferenced (Owner::touchAt); It is the underlying
// container's iterator, ConstIt its const one.
template <class Owner, class It, class ConstIt>
class MarkingIterator {
  static constexpr bool kRandom = std::random_access_iterator<It>;

 public:
  using iterator_category = typename std::iterator_traits<It>::iterator_category;
  using iterator_concept = std::conditional_t<kRandom, std::random_access_iterator_tag, iterator_category>;
  using value_type = typename std::iterator_traits<It>::value_type;
  using difference_type = std::ptrdiff_t;
  using pointer = value_type*;
  using reference = value_type&;

  MarkingIterator() = default;
  reference operator*() const {
    owner_->touchAt(it_);
    return *it_;
  }
  pointer operator->() const { return &**this; }
  MarkingIterator& operator++() {
    ++it_;
    return *this;
  }
  MarkingIterator operator++(int) {
    MarkingIterator t = *this;
    ++it_;
    return t;
  }
  MarkingIterator& operator--() {
    --it_;
    return *this;
  }
  MarkingIterator operator--(int) {
    MarkingIterator t = *this;
    --it_;
    return t;
  }
  bool operator==(const MarkingIterator& o) const { return it_ == o.it_; }
  friend bool operator==(const MarkingIterator& a, const ConstIt& b) { return ConstIt(a.it_) == b; }
  operator ConstIt() const { return it_; }

  // ---- random access, for lists
  reference operator[](difference_type n) const
    requires kRandom
  {
    return *(*this + n);
  }
  MarkingIterator& operator+=(difference_type n)
    requires kRandom
  {
    it_ += n;
    return *this;
  }
  MarkingIterator& operator-=(difference_type n)
    requires kRandom
  {
    it_ -= n;
    return *this;
  }
  friend MarkingIterator operator+(MarkingIterator a, difference_type n)
    requires kRandom
  {
    return a += n;
  }
  friend MarkingIterator operator+(difference_type n, MarkingIterator a)
    requires kRandom
  {
    return a += n;
  }
  friend MarkingIterator operator-(MarkingIterator a, difference_type n)
    requires kRandom
  {
    return a -= n;
  }
  friend difference_type operator-(const MarkingIterator& a, const MarkingIterator& b)
    requires kRandom
  {
    return a.it_ - b.it_;
  }
  auto operator<=>(const MarkingIterator& o) const
    requires kRandom
  {
    return it_ <=> o.it_;
  }

 private:
  friend Owner;
  MarkingIterator(It it, Owner* owner) : it_(it), owner_(owner) {}
  It it_{};
  Owner* owner_ = nullptr;
};

// ---------------------------------------------------------------- map

template <class T>
class TrackedMap final : public TrackedBase<TrackedMap<T>, std::map<std::string, T>, T> {
  using Base = std::map<std::string, T>;
  using Tb = TrackedBase<TrackedMap<T>, Base, T>;
  friend Tb;
  using Tb::built_;
  using Tb::c_;
  using Tb::dirty_;

 public:
  using key_type = std::string;
  using mapped_type = T;
  using value_type = typename Base::value_type;
  using size_type = typename Base::size_type;
  using difference_type = typename Base::difference_type;
  using key_compare = typename Base::key_compare;
  using reference = value_type&;
  using const_reference = const value_type&;
  using const_iterator = typename Base::const_iterator;
  using const_reverse_iterator = typename Base::const_reverse_iterator;

  // Marks the slice of the element each time it is dereferenced.
  using iterator = MarkingIterator<TrackedMap, typename Base::iterator, const_iterator>;
  using reverse_iterator = std::reverse_iterator<iterator>;

  using Tb::begin;
  using Tb::end;
  using Tb::rbegin;
  using Tb::rend;

  TrackedMap() = default;
  TrackedMap(std::initializer_list<value_type> l) : Tb(Base(l)) {}
  TrackedMap(Base m) : Tb(std::move(m)) {}
  TrackedMap(const TrackedMap& o) : Tb(o) {}
  TrackedMap(TrackedMap&& o) noexcept : Tb(std::move(o)) {}
  TrackedMap& operator=(const TrackedMap& o) {
    Tb::operator=(o);
    return *this;
  }
  TrackedMap& operator=(TrackedMap&& o) noexcept {
    Tb::operator=(std::move(o));
    return *this;
  }
  TrackedMap& operator=(Base m) {
    this->take(std::move(m));
    return *this;
  }
  TrackedMap& operator=(std::initializer_list<value_type> l) {
    this->take(Base(l));
    return *this;
  }

  // ---- reading
  size_type count(const std::string& k) const { return c_.count(k); }
  bool contains(const std::string& k) const { return c_.count(k) != 0; }
  const_iterator find(const std::string& k) const { return c_.find(k); }
  const_iterator lower_bound(const std::string& k) const { return c_.lower_bound(k); }
  const_iterator upper_bound(const std::string& k) const { return c_.upper_bound(k); }
  std::pair<const_iterator, const_iterator> equal_range(const std::string& k) const { return c_.equal_range(k); }
  const T& at(const std::string& k) const { return c_.at(k); }
  key_compare key_comp() const { return c_.key_comp(); }

  // ---- access that may change
  iterator begin() { return wrap(c_.begin()); }
  iterator end() { return wrap(c_.end()); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  iterator find(const std::string& k) { return wrap(c_.find(k)); }
  iterator lower_bound(const std::string& k) { return wrap(c_.lower_bound(k)); }
  iterator upper_bound(const std::string& k) { return wrap(c_.upper_bound(k)); }
  std::pair<iterator, iterator> equal_range(const std::string& k) {
    auto [a, b] = c_.equal_range(k);
    return {wrap(a), wrap(b)};
  }
  T& at(const std::string& k) {
    T& v = c_.at(k);
    touch(k);
    return v;
  }
  // The record at it, found by const access, for changing: marks it.
  T& edit(const_iterator it) {
    touch(it->first);
    return const_cast<T&>(it->second);
  }
  T& operator[](const std::string& k) {
    touch(k);
    return c_[k];
  }
  T& operator[](std::string&& k) {
    touch(k);
    return c_[std::move(k)];
  }

  std::pair<iterator, bool> insert(const value_type& v) { return marked(c_.insert(v)); }
  std::pair<iterator, bool> insert(value_type&& v) { return marked(c_.insert(std::move(v))); }
  template <class P>
    requires std::is_constructible_v<value_type, P&&>
  std::pair<iterator, bool> insert(P&& v) {
    return marked(c_.insert(std::forward<P>(v)));
  }
  iterator insert(const_iterator hint, const value_type& v) {
    return markedAt([&] { return c_.insert(hint, v); });
  }
  iterator insert(const_iterator hint, value_type&& v) {
    return markedAt([&] { return c_.insert(hint, std::move(v)); });
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  void insert(std::initializer_list<value_type> l) { insert(l.begin(), l.end()); }
  template <class... A>
  std::pair<iterator, bool> emplace(A&&... a) {
    return marked(c_.emplace(std::forward<A>(a)...));
  }
  template <class... A>
  iterator emplace_hint(const_iterator hint, A&&... a) {
    return markedAt([&] { return c_.emplace_hint(hint, std::forward<A>(a)...); });
  }
  template <class... A>
  std::pair<iterator, bool> try_emplace(const std::string& k, A&&... a) {
    return marked(c_.try_emplace(k, std::forward<A>(a)...));
  }
  template <class... A>
  std::pair<iterator, bool> try_emplace(std::string&& k, A&&... a) {
    return marked(c_.try_emplace(std::move(k), std::forward<A>(a)...));
  }
  // Marked before as well: the record there changes before the mark after.
  template <class V>
  std::pair<iterator, bool> insert_or_assign(const std::string& k, V&& v) {
    touch(k);
    return marked(c_.insert_or_assign(k, std::forward<V>(v)));
  }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string&& k, V&& v) {
    touch(k);
    return marked(c_.insert_or_assign(std::move(k), std::forward<V>(v)));
  }
  template <class V>
  iterator insert_or_assign(const_iterator hint, const std::string& k, V&& v) {
    touch(k);
    return marked(c_.insert_or_assign(hint, k, std::forward<V>(v)));
  }

  size_type erase(const std::string& k) {
    touch(k);
    return c_.erase(k);
  }
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }
  iterator erase(const_iterator pos) {
    touch(pos->first);
    return wrap(c_.erase(pos));
  }
  iterator erase(const_iterator first, const_iterator last) {
    for (auto it = first; it != last; ++it) touch(it->first);
    return wrap(c_.erase(first, last));
  }
  template <class Pred>
  friend size_type erase_if(TrackedMap& m, Pred pred) {
    size_type n = 0;
    for (auto it = m.c_.begin(); it != m.c_.end();) {
      if (pred(std::as_const(*it))) {
        m.touch(it->first);
        it = m.c_.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    return n;
  }

  // ---- the cache
  // Marks the slice that holds (or would hold) key k. Before the cache is
  // built there is no slice to mark, but the clock still moves, so that a
  // cache of replies can tell that nothing changed.
  void touch(const std::string& k, bool absent = false) {
    this->tell(Mark{Mark::Kind::Key, &k, 0, absent});
    if (!built_) {
      ++clock_;
      return;
    }
    size_t i = sliceOf(k);
    slices_[i].stamp = ++clock_;
    if (!slices_[i].dirty) {
      slices_[i].dirty = true;
      ++dirty_;
    }
    // The same key marked again at once (an iterator dereferenced twice)
    // keeps one entry.
    if (!log_.empty() && log_.back().second == k) {
      log_.back().first = clock_;
    } else {
      log_.emplace_back(clock_, k);
      if (log_.size() >= 2 * kLogKept) {
        logFloor_ = log_[log_.size() - kLogKept - 1].first;
        log_.erase(log_.begin(), log_.end() - ptrdiff_t(kLogKept));
      }
    }
  }
  // The whole container changed: the cache is dropped, the next encoding
  // makes it anew.
  void invalidate() { dropCache(); }
  void dropCache() {
    built_ = false;
    dirty_ = 0;
    slices_.clear();
    last_ = 0;
    epoch_ = newEpoch();
    log_.clear();
    logFloor_ = clock_;
  }

  // For caches of what is made from the records (replies): what changed
  // since an earlier moment. While built() holds and epoch() stays, every
  // change after clock() was read is found by changedSince(that clock); a
  // new epoch (the cache dropped, or another container) means anything may
  // have changed. Built or not, while epoch() and clock() both stay nothing
  // has changed.
  uint64_t clock() const { return clock_; }
  uint64_t epoch() const { return epoch_; }
  // Calls f(from, to) for each run of keys holding a change made after
  // since: the keys k with from <= k < to, where a null from or to leaves
  // that side open. Only while built().
  template <class F>
  void changedSince(uint64_t since, F&& f) const {
    for (size_t i = 0; i < slices_.size(); ++i)
      if (slices_[i].stamp > since)
        f(i == 0 ? nullptr : &slices_[i].first, i + 1 < slices_.size() ? &slices_[i + 1].first : nullptr);
  }
  // The same, key by key: calls f(key) for each key marked after since (a
  // key may come more than once) and gives true; or gives false and calls
  // nothing when the recent keys no longer reach back to since (then only
  // the runs of changedSince tell). Only while built().
  template <class F>
  bool changedKeysSince(uint64_t since, F&& f) const {
    if (since < logFloor_) return false;
    auto it = std::upper_bound(log_.begin(), log_.end(), since,
                               [](uint64_t s, const std::pair<uint64_t, std::string>& e) { return s < e.first; });
    for (; it != log_.end(); ++it) f(it->second);
    return true;
  }

  void plan() override;
  size_t sliceCount() const override { return slices_.size(); }
  bool isDirty(size_t i) const override { return slices_[i].dirty; }
  std::vector<SlicePiece> encodeSlice(size_t i, Writer& scratch) const override;
  void commit(std::vector<std::vector<SlicePiece>>& done) override;
  void appendParts(EncodedParts& out) const override;
  size_t cachedBytes() const override {
    size_t n = 0;
    for (const auto& s : slices_) n += (s.bytes ? s.bytes->capacity() : 0) + s.first.capacity() + sizeof(Slice);
    return n;
  }

 private:
  struct Slice {
    std::string first;  // keys from here to the next slice's first; the first slice from the smallest
    SliceBytes bytes;
    bool dirty = false;
    uint64_t stamp = 0;  // clock_ at the last change in its keys
  };

  friend iterator;
  void touchAt(typename Base::iterator it) { touch(it->first); }
  iterator wrap(typename Base::iterator it) { return iterator(it, this); }
  // An insertion's result: the key is told as absent before when it was
  // inserted.
  std::pair<iterator, bool> marked(std::pair<typename Base::iterator, bool> r) {
    touch(r.first->first, r.second);
    return {wrap(r.first), r.second};
  }
  // Inserted at a hint: whether a key is new shows in the size.
  template <class F>
  iterator markedAt(F&& insert) {
    const size_t before = c_.size();
    auto it = insert();
    touch(it->first, c_.size() != before);
    return wrap(it);
  }
  iterator marked(typename Base::iterator it) {
    if (it != c_.end()) touch(it->first);
    return wrap(it);
  }
  size_t sliceOf(const std::string& k) {
    const size_t n = slices_.size();
    if (last_ < n && (last_ == 0 || !(k < slices_[last_].first)) && (last_ + 1 == n || k < slices_[last_ + 1].first))
      return last_;
    auto it = std::upper_bound(slices_.begin() + 1, slices_.end(), k,
                               [](const std::string& key, const Slice& s) { return key < s.first; });
    last_ = size_t(it - slices_.begin()) - 1;
    return last_;
  }

  std::vector<Slice> slices_;
  size_t last_ = 0;
  uint64_t clock_ = 0;
  uint64_t epoch_ = newEpoch();
  // The keys marked lately, with the clock of their last mark, oldest
  // first: at least the last kLogKept, and every one marked after
  // logFloor_, so that a cache of a few changed records finds just those.
  static constexpr size_t kLogKept = 2048;
  std::vector<std::pair<uint64_t, std::string>> log_;
  uint64_t logFloor_ = 0;
};

template <class T>
void TrackedMap<T>::plan() {
  dropCache();
  const size_t target = sliceTarget();
  size_t per = c_.size();
  if (!c_.empty()) {
    Writer probe;
    writeItems(probe, c_.begin(), std::next(c_.begin()), true);
    per = std::max<size_t>(1, target / std::max<size_t>(1, probe.out.size()));
  }
  slices_.push_back(Slice{std::string(), nullptr, true, clock_});
  size_t j = 0;
  for (auto it = c_.begin(); it != c_.end(); ++it, ++j)
    if (j > 0 && j % per == 0) slices_.push_back(Slice{it->first, nullptr, true, clock_});
  dirty_ = slices_.size();
  built_ = true;
}

template <class T>
std::vector<SlicePiece> TrackedMap<T>::encodeSlice(size_t i, Writer& w) const {
  auto b = i == 0 ? c_.begin() : c_.lower_bound(slices_[i].first);
  auto e = i + 1 < slices_.size() ? c_.lower_bound(slices_[i + 1].first) : c_.end();
  const size_t target = sliceTarget();
  std::vector<SlicePiece> pieces;
  std::string first = slices_[i].first;
  w.out.clear();
  for (auto it = b; it != e; ++it) {
    if (w.out.size() >= target) {
      pieces.push_back(SlicePiece{std::move(first), 0, std::make_shared<const std::string>(w.out)});
      w.out.clear();
      first = it->first;
    } else if (!w.out.empty()) {
      w.out.push_back(',');
    }
    w.memberKey(it->first);
    write(w, it->second);
  }
  pieces.push_back(SlicePiece{std::move(first), 0, std::make_shared<const std::string>(w.out)});
  return pieces;
}

// Joins two neighbouring encoded runs of members or elements.
SliceBytes joinSlices(const std::string& a, const std::string& b);

template <class T>
void TrackedMap<T>::commit(std::vector<std::vector<SlicePiece>>& done) {
  const size_t target = sliceTarget();
  std::vector<Slice> next;
  next.reserve(slices_.size() + 8);
  // A slice with no members goes (its keys' range joins the one before);
  // neighbouring small clean slices are joined.
  // A slice joined to another, or whose keys' range another takes over,
  // leaves it its stamp when later.
  auto add = [&](Slice s) {
    if (!s.dirty && s.bytes->empty() && !next.empty()) {
      next.back().stamp = std::max(next.back().stamp, s.stamp);
      return;
    }
    if (next.size() == 1 && !next[0].dirty && next[0].bytes->empty() && !s.dirty) {
      s.stamp = std::max(s.stamp, next[0].stamp);
      next.clear();
    }
    if (!next.empty() && !s.dirty && !next.back().dirty && next.back().bytes->empty() == false &&
        next.back().bytes->size() + s.bytes->size() < target / 2) {
      next.back().bytes = joinSlices(*next.back().bytes, *s.bytes);
      next.back().stamp = std::max(next.back().stamp, s.stamp);
      return;
    }
    if (next.empty()) s.first.clear();  // the first slice takes every key before the second
    next.push_back(std::move(s));
  };
  for (size_t i = 0; i < slices_.size(); ++i) {
    if (done[i].empty()) {
      add(std::move(slices_[i]));
      continue;
    }
    for (auto& p : done[i]) add(Slice{std::move(p.first), std::move(p.bytes), false, slices_[i].stamp});
  }
  slices_ = std::move(next);
  dirty_ = 0;
  for (const auto& s : slices_)
    if (s.dirty) ++dirty_;
  last_ = 0;
}

template <class T>
void TrackedMap<T>::appendParts(EncodedParts& out) const {
  out.literal("{");
  bool first = true;
  for (const auto& s : slices_) {
    if (!s.bytes || s.bytes->empty()) continue;
    if (!first) out.literal(",");
    out.shared(s.bytes);
    first = false;
  }
  out.literal("}");
}

// ---------------------------------------------------------------- list

template <class T>
class TrackedList final : public TrackedBase<TrackedList<T>, std::vector<T>, T> {
  using Base = std::vector<T>;
  using Tb = TrackedBase<TrackedList<T>, Base, T>;
  friend Tb;
  using Tb::built_;
  using Tb::c_;
  using Tb::dirty_;

 public:
  using value_type = T;
  using size_type = typename Base::size_type;
  using difference_type = typename Base::difference_type;
  using reference = T&;
  using const_reference = const T&;
  using const_iterator = typename Base::const_iterator;
  using const_reverse_iterator = typename Base::const_reverse_iterator;

  // Marks the element's slice each time it is dereferenced.
  using iterator = MarkingIterator<TrackedList, typename Base::iterator, const_iterator>;
  using reverse_iterator = std::reverse_iterator<iterator>;

  using Tb::begin;
  using Tb::end;
  using Tb::rbegin;
  using Tb::rend;

  TrackedList() = default;
  TrackedList(std::initializer_list<T> l) : Tb(Base(l)) {}
  TrackedList(Base v) : Tb(std::move(v)) {}
  explicit TrackedList(size_type n) : Tb(Base(n)) {}
  TrackedList(size_type n, const T& x) : Tb(Base(n, x)) {}
  template <class It>
  TrackedList(It first, It last) : Tb(Base(first, last)) {}
  TrackedList(const TrackedList& o) : Tb(o) {}
  TrackedList(TrackedList&& o) noexcept : Tb(std::move(o)) {}
  TrackedList& operator=(const TrackedList& o) {
    Tb::operator=(o);
    return *this;
  }
  TrackedList& operator=(TrackedList&& o) noexcept {
    Tb::operator=(std::move(o));
    return *this;
  }
  TrackedList& operator=(Base v) {
    this->take(std::move(v));
    return *this;
  }
  TrackedList& operator=(std::initializer_list<T> l) {
    this->take(Base(l));
    return *this;
  }

  // ---- reading
  size_type capacity() const { return c_.capacity(); }
  const T& operator[](size_type i) const { return c_[i]; }
  const T& at(size_type i) const { return c_.at(i); }
  const T& front() const { return c_.front(); }
  const T& back() const { return c_.back(); }
  const T* data() const { return c_.data(); }

  // ---- access that may change
  iterator begin() { return wrap(c_.begin()); }
  iterator end() { return wrap(c_.end()); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  T& operator[](size_type i) {
    touch(i);
    return c_[i];
  }
  T& at(size_type i) {
    T& x = c_.at(i);
    touch(i);
    return x;
  }
  T& front() {
    touch(0);
    return c_.front();
  }
  T& back() {
    touch(c_.size() - 1);
    return c_.back();
  }
  T* data() {
    this->changingWhole();
    invalidate();
    return c_.data();
  }
  void reserve(size_type n) { c_.reserve(n); }
  void shrink_to_fit() { c_.shrink_to_fit(); }

  void push_back(const T& x) {
    changingFrom(c_.size());
    c_.push_back(x);
    noteInsert(c_.size() - 1, 1);
  }
  void push_back(T&& x) {
    changingFrom(c_.size());
    c_.push_back(std::move(x));
    noteInsert(c_.size() - 1, 1);
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    changingFrom(c_.size());
    T& x = c_.emplace_back(std::forward<A>(a)...);
    noteInsert(c_.size() - 1, 1);
    return x;
  }
  void pop_back() {
    changingFrom(c_.size() - 1);
    c_.pop_back();
    noteErase(c_.size(), c_.size() + 1);
  }
  iterator insert(const_iterator pos, const T& x) { return inserted(pos, 1, [&](auto p) { return c_.insert(p, x); }); }
  iterator insert(const_iterator pos, T&& x) {
    return inserted(pos, 1, [&](auto p) { return c_.insert(p, std::move(x)); });
  }
  iterator insert(const_iterator pos, size_type n, const T& x) {
    return inserted(pos, n, [&](auto p) { return c_.insert(p, n, x); });
  }
  template <class It>
    requires(!std::is_integral_v<It>)
  iterator insert(const_iterator pos, It first, It last) {
    const size_t at = size_t(pos - c_.cbegin()), before = c_.size();
    changingFrom(at);
    auto it = c_.insert(pos, first, last);
    noteInsert(at, c_.size() - before);
    return wrap(it);
  }
  iterator insert(const_iterator pos, std::initializer_list<T> l) { return insert(pos, l.begin(), l.end()); }
  template <class... A>
  iterator emplace(const_iterator pos, A&&... a) {
    return inserted(pos, 1, [&](auto p) { return c_.emplace(p, std::forward<A>(a)...); });
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const size_t a = size_t(first - c_.cbegin()), b = size_t(last - c_.cbegin());
    if (a == 0 && b > 0)
      this->tell(Mark{Mark::Kind::Front, nullptr, b});
    else
      changingFrom(a);
    auto it = c_.erase(first, last);
    noteErase(a, b);
    return wrap(it);
  }
  template <class U>
  friend size_type erase(TrackedList& l, const U& x) {
    return erase_if(l, [&](const T& e) { return e == x; });
  }
  template <class Pred>
  friend size_type erase_if(TrackedList& l, Pred pred) {
    // Told from the first element that goes, and only when one does; pred
    // sees each element once.
    auto& c = l.c_;
    auto first = std::find_if(c.begin(), c.end(), [&](const T& x) { return pred(std::as_const(x)); });
    if (first == c.end()) return 0;
    l.changingFrom(size_t(first - c.begin()));
    auto out = first;
    for (auto it = first + 1; it != c.end(); ++it)
      if (!pred(std::as_const(*it))) *out++ = std::move(*it);
    const size_type n = size_type(c.end() - out);
    c.erase(out, c.end());
    l.invalidate();
    return n;
  }
  void resize(size_type n) {
    resized(n, [&] { c_.resize(n); });
  }
  void resize(size_type n, const T& x) {
    resized(n, [&] { c_.resize(n, x); });
  }
  template <class It>
  void assign(It first, It last) {
    this->changingWhole();
    c_.assign(first, last);
    invalidate();
  }
  void assign(size_type n, const T& x) {
    this->changingWhole();
    c_.assign(n, x);
    invalidate();
  }

  // ---- the cache
  void touch(size_t i) {
    changingFrom(i);
    if (!built_) return;
    size_t s = sliceOf(i);
    if (!slices_[s].dirty) {
      slices_[s].dirty = true;
      ++dirty_;
    }
  }
  // The whole list changed: the cache is dropped.
  void invalidate() { dropCache(); }
  void dropCache() {
    built_ = false;
    dirty_ = 0;
    slices_.clear();
    last_ = 0;
  }

  void plan() override;
  size_t sliceCount() const override { return slices_.size(); }
  bool isDirty(size_t i) const override { return slices_[i].dirty; }
  std::vector<SlicePiece> encodeSlice(size_t i, Writer& scratch) const override;
  void commit(std::vector<std::vector<SlicePiece>>& done) override;
  void appendParts(EncodedParts& out) const override;
  size_t cachedBytes() const override {
    size_t n = 0;
    for (const auto& s : slices_) n += (s.bytes ? s.bytes->capacity() : 0) + sizeof(Slice);
    return n;
  }

 private:
  struct Slice {
    size_t start = 0;
    size_t count = 0;
    SliceBytes bytes;
    bool dirty = false;
  };

  friend iterator;
  void changingFrom(size_t i) { this->tell(Mark{Mark::Kind::From, nullptr, i}); }
  void touchAt(typename Base::iterator it) { touch(size_t(it - c_.begin())); }
  iterator wrap(typename Base::iterator it) { return iterator(it, this); }
  template <class F>
  iterator inserted(const_iterator pos, size_t n, F&& f) {
    const size_t at = size_t(pos - c_.cbegin());
    changingFrom(at);
    auto it = f(pos);
    noteInsert(at, n);
    return wrap(it);
  }
  template <class F>
  void resized(size_type n, F&& f) {
    const size_t before = c_.size();
    changingFrom(std::min<size_t>(n, before));
    f();
    if (n > before)
      noteInsert(before, n - before);
    else if (n < before)
      noteErase(n, before);
  }
  // The slice holding index i; an index at the end belongs to the last.
  size_t sliceOf(size_t i) {
    const size_t n = slices_.size();
    if (last_ < n && slices_[last_].start <= i && (i < slices_[last_].start + slices_[last_].count || last_ + 1 == n))
      return last_;
    auto it = std::upper_bound(slices_.begin(), slices_.end(), i,
                               [](size_t idx, const Slice& s) { return idx < s.start; });
    last_ = it == slices_.begin() ? 0 : size_t(it - slices_.begin()) - 1;
    return last_;
  }
  // n elements now stand at index at: the slice they went into grows and is
  // marked, the slices after it move on.
  void noteInsert(size_t at, size_t n) {
    if (!built_ || n == 0) return;
    size_t s = sliceOf(at);
    // Inserted right at the start of a slice: it goes into the one before
    // (appended to it), unless it is the first.
    if (s > 0 && at == slices_[s].start) --s;
    slices_[s].count += n;
    if (!slices_[s].dirty) {
      slices_[s].dirty = true;
      ++dirty_;
    }
    for (size_t k = s + 1; k < slices_.size(); ++k) slices_[k].start += n;
    last_ = s;
  }
  // The elements from a to b are gone.
  void noteErase(size_t a, size_t b) {
    if (!built_ || a >= b) return;
    const size_t n = b - a;
    for (auto& s : slices_) {
      const size_t lo = s.start, hi = s.start + s.count;
      if (hi <= a) continue;  // wholly before
      if (lo >= b) {          // wholly after
        s.start -= n;
        continue;
      }
      const size_t cut = std::min(hi, b) - std::max(lo, a);
      s.count -= cut;
      s.start = std::min(lo, a);
      if (!s.dirty) {
        s.dirty = true;
        ++dirty_;
      }
    }
    last_ = 0;
  }

  std::vector<Slice> slices_;
  size_t last_ = 0;
};

template <class T>
void TrackedList<T>::plan() {
  dropCache();
  const size_t n = c_.size();
  size_t per = 1;
  if (n > 0) {
    Writer probe;
    write(probe, c_.front());
    per = std::max<size_t>(1, sliceTarget() / (probe.out.size() + 1));
  }
  slices_.push_back(Slice{0, std::min(per, n), nullptr, true});
  for (size_t i = per; i < n; i += per) slices_.push_back(Slice{i, std::min(per, n - i), nullptr, true});
  dirty_ = slices_.size();
  built_ = true;
}

template <class T>
std::vector<SlicePiece> TrackedList<T>::encodeSlice(size_t i, Writer& w) const {
  const Slice& s = slices_[i];
  const size_t target = sliceTarget();
  std::vector<SlicePiece> pieces;
  size_t count = 0;
  w.out.clear();
  for (size_t k = s.start; k < s.start + s.count; ++k) {
    if (w.out.size() >= target) {
      pieces.push_back(SlicePiece{std::string(), count, std::make_shared<const std::string>(w.out)});
      w.out.clear();
      count = 0;
    } else if (!w.out.empty()) {
      w.out.push_back(',');
    }
    write(w, c_[k]);
    ++count;
  }
  pieces.push_back(SlicePiece{std::string(), count, std::make_shared<const std::string>(w.out)});
  return pieces;
}

template <class T>
void TrackedList<T>::commit(std::vector<std::vector<SlicePiece>>& done) {
  const size_t target = sliceTarget();
  std::vector<Slice> next;
  next.reserve(slices_.size() + 8);
  auto add = [&](Slice s) {
    if (!s.dirty && s.count == 0 && !next.empty()) return;
    if (next.size() == 1 && !next[0].dirty && next[0].count == 0 && !s.dirty) next.clear();
    if (!next.empty() && !s.dirty && !next.back().dirty && next.back().count > 0 &&
        next.back().bytes->size() + s.bytes->size() < target / 2) {
      next.back().bytes = joinSlices(*next.back().bytes, *s.bytes);
      next.back().count += s.count;
      return;
    }
    next.push_back(std::move(s));
  };
  for (size_t i = 0; i < slices_.size(); ++i) {
    if (done[i].empty()) {
      add(std::move(slices_[i]));
      continue;
    }
    for (auto& p : done[i]) add(Slice{0, p.count, std::move(p.bytes), false});
  }
  size_t start = 0;
  dirty_ = 0;
  for (auto& s : next) {
    s.start = start;
    start += s.count;
    if (s.dirty) ++dirty_;
  }
  slices_ = std::move(next);
  last_ = 0;
}

template <class T>
void TrackedList<T>::appendParts(EncodedParts& out) const {
  out.literal("[");
  bool first = true;
  for (const auto& s : slices_) {
    if (!s.bytes || s.bytes->empty()) continue;
    if (!first) out.literal(",");
    out.shared(s.bytes);
    first = false;
  }
  out.literal("]");
}

// ---------------------------------------------------------------- JSON

template <class T>
void writeValue(Writer& w, const TrackedMap<T>& m) {
  writeValue(w, m.base());
}
template <class T>
void writeValue(Writer& w, const TrackedList<T>& l) {
  writeValue(w, l.base());
}
template <class T>
void readValue(const Node& n, TrackedMap<T>& m, ReadCtx& c) {
  readValue(n, m.whole(), c);
}
template <class T>
void readValue(const Node& n, TrackedList<T>& l, ReadCtx& c) {
  readValue(n, l.whole(), c);
}

template <class M>
inline constexpr bool isTracked = std::is_base_of_v<SliceCache, M>;

// The caches of a record's tracked fields (a Nullable one only while
// present).
template <Record R>
std::vector<SliceCache*> slicedFields(R& r) {
  std::vector<SliceCache*> out;
  eachField<R>([&](const auto& f) {
    auto& m = r.*(f.member);
    using M = std::remove_cvref_t<decltype(m)>;
    if constexpr (isTracked<M>) {
      out.push_back(&m);
    } else if constexpr (requires { m.ptr(); }) {
      using C = std::remove_pointer_t<decltype(m.ptr())>;
      if constexpr (isTracked<C>)
        if (auto* p = m.ptr()) out.push_back(p);
    }
  });
  return out;
}

// The record's encoding, as encode() writes it, from the cached slices of
// its tracked fields (which must be up to date) and the other fields encoded
// now.
template <Record R>
EncodedParts encodeParts(const R& r) {
  EncodedParts out;
  std::string small;
  bool first = true;
  auto flush = [&] {
    out.own(std::move(small));
    small.clear();
  };
  eachField<R>([&](const auto& f) {
    const auto& m = r.*(f.member);
    using M = std::remove_cvref_t<decltype(m)>;
    if ((f.flags & omitEmpty) && isEmpty(m)) return;
    if (first) {
      small.push_back('{');
      small.append(f.text.substr(1));
    } else {
      small.append(f.text);
    }
    first = false;
    const SliceCache* cache = nullptr;
    if constexpr (isTracked<M>) {
      cache = &m;
    } else if constexpr (requires { m.isNull(); m.get(); }) {
      using C = std::remove_cvref_t<decltype(m.get())>;
      if constexpr (isTracked<C>)
        if (!m.isNull()) cache = &m.get();
    }
    if (cache) {
      flush();
      cache->appendParts(out);
    } else {
      Writer w;
      w.out.swap(small);
      write(w, m);
      small.swap(w.out);
    }
  });
  small.append(first ? "{}" : "}");
  flush();
  return out;
}

}  // namespace vorda::json

namespace vorda {
using json::TrackedList;
using json::TrackedMap;
}  // namespace vorda
