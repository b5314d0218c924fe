#include "store/recorder.h"

#include <algorithm>
#include <concepts>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/db.h"
#include "store/fields.h"
#include "store/journal_format.h"
#include "store/log.h"

namespace vorda {

namespace {

using journal::Draft;

// Whether a mark counts: made by the holder of the lock exclusively. In
// checking mode a mark under a reader's hold ends the process.
bool markCounts() {
  if (gLock.heldHere()) return true;
  if (lockChecks() && gLock.heldSharedHere()) changedWhileReading("a stored map or list was marked changed");
  return false;
}

// One field's log. Each knows its field in the store (its member) and name.
struct FieldLog {
  virtual ~FieldLog() = default;
  // Follows the field of d as it is now.
  virtual void follow(DB& d) = 0;
  // Whether the field's container heard of a change since the last take
  // (small fields: never; they are compared at the take).
  virtual bool marked() const = 0;
  virtual void beginUndo(DB& d) = 0;
  virtual void endUndo() = 0;
  // Whether the field can be put back (a nullable container replaced
  // meanwhile cannot).
  virtual bool restorable(DB&) const { return true; }
  virtual void rollback(DB& d) = 0;
  // Forgets what the container heard of since the last take: it was put
  // back as it was then.
  virtual void forgetMarks() {}
  // What changed since the last take, into draft (null: only forgotten).
  // Gives whether anything did.
  virtual bool take(DB& d, Draft* draft) = 0;

  // Whether the field's container had heard of a change since the last
  // take when the undo began: then putting it back does not bring it back
  // to the last take, and its marks stay.
  bool markedAtUndo = false;
};

// {member:value,…} of the members of now that differ from was, each
// written whole (also when empty), so that replay sets each one to it.
template <json::Record V>
void writeChangedMembers(json::Writer& w, const V& now, const V& was) {
  w.out.push_back('{');
  bool first = true;
  json::eachField<V>([&](const auto& f) {
    const auto& a = now.*(f.member);
    if (a == was.*(f.member)) return;
    if (!first) w.out.push_back(',');
    first = false;
    w.memberKey(f.key);
    journal::writeLean(w, a);
  });
  w.out.push_back('}');
}

// What a map's log and a list's share: the container followed, as its
// observer, and whether it heard of a change (of the whole of it) since
// the last take.
template <class C, class Derived>
class ContainerLog : public json::Observer {
 public:
  void attach(C* c) {
    c_ = c;
    if (c) c->observe(this);
    self().dropMarks();
    self().dropUndo();
  }
  bool follows(const C* c) const { return c && c == c_ && c->observer() == this; }
  bool touched() const { return touched_; }

 protected:
  // Whether mark m, of the container followed and made by the holder of
  // the lock, counts; it is then noted as a change.
  bool counts(const json::Mark& m) {
    if (m.source != c_ || !markCounts()) return false;
    touched_ = true;
    return true;
  }
  Derived& self() { return static_cast<Derived&>(*this); }

  C* c_ = nullptr;
  bool touched_ = false, whole_ = false;
};

// ---------------------------------------------------------------- a map

template <class V>
class MapLog final : public ContainerLog<TrackedMap<V>, MapLog<V>> {
  using Base = ContainerLog<TrackedMap<V>, MapLog<V>>;
  friend Base;
  using Base::c_, Base::touched_, Base::whole_;

 public:
  using C = TrackedMap<V>;

  void marked(const json::Mark& m) override {
    if (!this->counts(m)) return;
    if (m.kind == json::Mark::Kind::Whole) {
      whole_ = true;
      if (undo_ && !undoWhole_) undoWhole_ = c_->base();
      return;
    }
    const std::string& k = *m.key;
    // What the record was at the last take, kept at its first mark since:
    // a record marked and left as it was is not journaled. Past a bound (a
    // walk that marked every record) the whole map is taken instead.
    if (!whole_ && was_.size() >= std::max<size_t>(4096, 2 * c_->size())) whole_ = true;
    if (!whole_) {
      auto [it, fresh] = was_.try_emplace(k);
      if (fresh) {
        if (!m.absent) it->second = current(k);
        // Its state at the undo's start is the one kept for the take.
        if (undo_ && !undoWhole_) undoFromTake_.insert(k);
        return;
      }
    }
    if (undo_ && !undoWhole_ && !undoFromTake_.count(k)) {
      auto [it, fresh] = undoWas_.try_emplace(k);
      if (fresh && !m.absent) it->second = current(k);
    }
  }

  void beginUndo() {
    dropUndo();
    undo_ = true;
  }
  void endUndo() { dropUndo(); }
  void rollback() {
    undo_ = false;
    if (undoWhole_) c_->whole() = std::move(*undoWhole_);
    auto put = [&](const std::string& k, const std::optional<V>& v) {
      if (v)
        c_->insert_or_assign(k, *v);
      else
        c_->erase(k);
    };
    for (const std::string& k : undoFromTake_) put(k, was_.at(k));
    for (const auto& [k, v] : undoWas_) put(k, v);
    dropUndo();
  }
  void dropMarks() {
    touched_ = whole_ = false;
    was_.clear();
  }

  bool take(std::string_view name, Draft* draft) {
    if (!touched_) return false;
    bool changed = false;
    if (whole_) {
      changed = true;
      if (draft) draft->whole.emplace_back(name, json::encode(c_->base()));
    } else {
      // Records that came or went, whole; those changed, by the members
      // that differ (a sale moves a product's stock, not its name).
      std::vector<std::pair<std::string, std::optional<V>>> records;
      std::vector<std::tuple<std::string, V, V>> patched;  // key, now, was
      for (auto& [k, was] : was_) {
        auto it = c_->base().find(k);
        const bool present = it != c_->base().end();
        if (present == was.has_value() && (!present || *was == it->second)) continue;
        if constexpr (json::Record<V>) {
          if (present && was) {
            patched.emplace_back(k, it->second, std::move(*was));
            continue;
          }
        }
        records.emplace_back(k, present ? std::optional<V>(it->second) : std::nullopt);
      }
      changed = !records.empty() || !patched.empty();
      auto byKey = [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); };
      if (draft && !records.empty()) {
        std::sort(records.begin(), records.end(), byKey);
        draft->maps.emplace_back(name, [records = std::move(records)](json::Writer& w) {
          journal::writeKeyed(w, records, [&](const auto& kr) {
            const std::optional<V>& rec = kr.second;
            if (rec)
              journal::writeLean(w, *rec);
            else
              w.null();
          });
        });
      }
      if constexpr (json::Record<V>) {
        if (draft && !patched.empty()) {
          std::sort(patched.begin(), patched.end(), byKey);
          draft->patches.emplace_back(name, [patched = std::move(patched)](json::Writer& w) {
            journal::writeKeyed(w, patched, [&](const std::tuple<std::string, V, V>& p) {
              writeChangedMembers(w, std::get<1>(p), std::get<2>(p));
            });
          });
        }
      }
    }
    dropMarks();
    return changed;
  }

 private:
  std::optional<V> current(const std::string& k) const {
    auto f = c_->base().find(k);
    return f == c_->base().end() ? std::nullopt : std::optional<V>(f->second);
  }
  void dropUndo() {
    undo_ = false;
    undoWhole_.reset();
    undoWas_.clear();
    undoFromTake_.clear();
  }

  // Since the last take (beside whole_): each record marked as it was
  // then (none: it was not there).
  std::unordered_map<std::string, std::optional<V>> was_;
  // Since beginUndo: the whole map at a change of all of it (keys changed
  // after that are in it), and each key's record at its first change, kept
  // in was_ when the key was first marked after the undo began.
  bool undo_ = false;
  std::optional<std::map<std::string, V>> undoWhole_;
  std::unordered_map<std::string, std::optional<V>> undoWas_;
  std::unordered_set<std::string> undoFromTake_;
};

// ---------------------------------------------------------------- a list

template <class V>
class ListLog final : public ContainerLog<TrackedList<V>, ListLog<V>> {
  using Base = ContainerLog<TrackedList<V>, ListLog<V>>;
  friend Base;
  using Base::c_, Base::touched_, Base::whole_;

 public:
  using C = TrackedList<V>;

  void marked(const json::Mark& m) override {
    if (!this->counts(m)) return;
    switch (m.kind) {
      case json::Mark::Kind::Whole:
        whole_ = true;
        if (undo_ && !undoWhole_) undoWhole_ = c_->base();
        return;
      case json::Mark::Kind::Front: droppedFront(m.index); return;
      case json::Mark::Kind::From: changedFrom(m.index); return;
      case json::Mark::Kind::Key: return;
    }
  }

  void beginUndo() {
    dropUndo();
    undo_ = true;
  }
  void endUndo() { dropUndo(); }
  void rollback() {
    undo_ = false;
    if (undoWhole_) c_->whole() = std::move(*undoWhole_);
    if (tailKept_) {
      c_->resize(undoFrom_);
      for (V& x : undoTail_) c_->push_back(std::move(x));
    }
    dropUndo();
  }
  void dropMarks() {
    touched_ = whole_ = false;
    from_ = size_t(-1);
    dropped_ = 0;
  }

  bool take(std::string_view name, Draft* draft) {
    if (!touched_) return false;
    if (draft) {
      const auto& v = c_->base();
      if (whole_) {
        draft->whole.emplace_back(name, json::encode(v));
      } else if (from_ != size_t(-1) || dropped_ > 0) {
        const size_t from = std::min(from_, v.size());
        std::vector<V> items(v.begin() + ptrdiff_t(from), v.end());
        draft->lists.emplace_back(name, [dropped = dropped_, from, items = std::move(items)](json::Writer& w) {
          w.out.push_back('{');
          if (dropped > 0) {
            w.out.append("\"drop\":");
            w.integer(int64_t(dropped));
            w.out.push_back(',');
          }
          w.out.append("\"from\":");
          w.integer(int64_t(from));
          w.out.append(",\"items\":[");
          for (size_t i = 0; i < items.size(); ++i) {
            if (i) w.out.push_back(',');
            journal::writeLean(w, items[i]);
          }
          w.out.append("]}");
        });
      }
    }
    dropMarks();
    return true;
  }

 private:
  // The list changes from index i on: the lowest such index is what the
  // entry holds from; the undo keeps the list from there as it is (those
  // before the kept tail are still as they were: every change keeps its
  // place first).
  void changedFrom(size_t i) {
    from_ = std::min(from_, i);
    keepForUndoFrom(i);
  }
  // The first n elements are about to go (an audit list trimmed): the
  // entry says how many, and the indexes changed before move down with the
  // rest; the undo keeps the whole list.
  void droppedFront(size_t n) {
    if (from_ != size_t(-1)) from_ = from_ > n ? from_ - n : 0;
    dropped_ += n;
    keepForUndoFrom(0);
  }
  void keepForUndoFrom(size_t i) {
    if (!undo_ || undoWhole_) return;
    i = std::min(i, c_->size());
    const auto& v = c_->base();
    if (!tailKept_) {
      tailKept_ = true;
      undoFrom_ = i;
      undoTail_.assign(v.begin() + ptrdiff_t(i), v.end());
    } else if (i < undoFrom_) {
      undoTail_.insert(undoTail_.begin(), v.begin() + ptrdiff_t(i), v.begin() + ptrdiff_t(undoFrom_));
      undoFrom_ = i;
    }
  }
  void dropUndo() {
    undo_ = tailKept_ = false;
    undoWhole_.reset();
    undoTail_.clear();
    undoFrom_ = 0;
  }

  size_t from_ = size_t(-1);
  size_t dropped_ = 0;  // elements gone from the front since the last take
  bool undo_ = false, tailKept_ = false;
  std::optional<std::vector<V>> undoWhole_;
  size_t undoFrom_ = 0;
  std::vector<V> undoTail_;
};

// The log of a tracked container's kind.
template <class V>
MapLog<V> logFor(TrackedMap<V>*);
template <class V>
ListLog<V> logFor(TrackedList<V>*);
template <class C>
using LogOf = decltype(logFor(static_cast<C*>(nullptr)));

// ---------------------------------------------------------------- fields

// A map or list always present.
template <class M>
class TrackedField final : public FieldLog {
 public:
  TrackedField(M DB::*member, std::string_view name) : member_(member), name_(name) {}
  void follow(DB& d) override { log_.attach(&(d.*member_)); }
  bool marked() const override { return log_.touched(); }
  void beginUndo(DB&) override { log_.beginUndo(); }
  void endUndo() override { log_.endUndo(); }
  void rollback(DB&) override { log_.rollback(); }
  void forgetMarks() override { log_.dropMarks(); }
  bool take(DB& d, Draft* draft) override {
    if (!log_.follows(&(d.*member_))) {
      // Not followed (a store not seen before): taken whole.
      log_.attach(&(d.*member_));
      if (draft) draft->whole.emplace_back(name_, json::encode(d.*member_));
      return true;
    }
    return log_.take(name_, draft);
  }

 private:
  M DB::*member_;
  std::string_view name_;
  LogOf<M> log_;
};

// A map or list absent until first made: its presence, and the container
// itself, compared too (one made anew starts without an observer).
template <class M>
class NullableField final : public FieldLog {
 public:
  using C = typename TrackedOf<M>::type;
  NullableField(M DB::*member, std::string_view name) : member_(member), name_(name) {}
  void follow(DB& d) override {
    C* c = (d.*member_).ptr();
    log_.attach(c);
    present_ = c != nullptr;
    stale_ = false;
  }
  bool marked() const override { return log_.touched(); }
  void beginUndo(DB& d) override {
    C* c = (d.*member_).ptr();
    if (c && !log_.follows(c)) {
      // Made or replaced in this hold before the undo began: followed from
      // here, and taken whole.
      stale_ = true;
      log_.attach(c);
    }
    undoPresent_ = c != nullptr;
    if (c) log_.beginUndo();
  }
  void endUndo() override { log_.endUndo(); }
  bool restorable(DB& d) const override { return !undoPresent_ || log_.follows((d.*member_).ptr()); }
  void rollback(DB& d) override {
    if (!undoPresent_)
      (d.*member_).setNull();
    else
      log_.rollback();
  }
  void forgetMarks() override { log_.dropMarks(); }
  bool take(DB& d, Draft* draft) override {
    M& m = d.*member_;
    C* c = m.ptr();
    if (!stale_ && (c != nullptr) == present_ && (!c || log_.follows(c))) return c && log_.take(name_, draft);
    // Made, dropped or replaced: taken whole, and followed as it is now.
    if (draft) draft->whole.emplace_back(name_, json::encode(m));
    follow(d);
    return true;
  }

 private:
  M DB::*member_;
  std::string_view name_;
  LogOf<C> log_;
  bool present_ = false;      // at the last take
  bool stale_ = false;        // made anew since the last take
  bool undoPresent_ = false;  // at beginUndo
};

// A small field, taken whole: compared with its value at the last take by
// value where its type can be, else by its encoding.
template <class M>
class SmallField final : public FieldLog {
 public:
  SmallField(M DB::*member, std::string_view name) : member_(member), name_(name) {}
  void follow(DB& d) override {
    if constexpr (std::equality_comparable<M>)
      base_ = d.*member_;
    else
      baseEnc_ = json::encode(d.*member_);
  }
  bool marked() const override { return false; }
  void beginUndo(DB& d) override { undo_ = d.*member_; }
  void endUndo() override { undo_.reset(); }
  void rollback(DB& d) override {
    if (undo_) d.*member_ = std::move(*undo_);
    undo_.reset();
  }
  bool take(DB& d, Draft* draft) override {
    const M& m = d.*member_;
    if constexpr (std::equality_comparable<M>) {
      if (base_ && *base_ == m) return false;
      base_ = m;
      if (draft) draft->whole.emplace_back(name_, json::encode(m));
    } else {
      std::string enc = json::encode(m);
      if (enc == baseEnc_) return false;
      baseEnc_ = enc;
      if (draft) draft->whole.emplace_back(name_, std::move(enc));
    }
    return true;
  }

 private:
  M DB::*member_;
  std::string_view name_;
  std::optional<M> base_;
  std::string baseEnc_;
  std::optional<M> undo_;
};

}  // namespace

struct Recorder::State {
  std::vector<std::unique_ptr<FieldLog>> fields;  // in the store's order
  DB* store = nullptr;
  const void* undoOwner = nullptr;

  State() {
    eachStoreField([&](const auto& f, size_t) {
      using M = std::remove_cvref_t<decltype(std::declval<DB&>().*(f.member))>;
      constexpr FieldGroup g = groupOf<M>();
      if constexpr (g == FieldGroup::Tracked)
        fields.push_back(std::make_unique<TrackedField<M>>(f.member, f.key));
      else if constexpr (g == FieldGroup::NullableTracked)
        fields.push_back(std::make_unique<NullableField<M>>(f.member, f.key));
      else
        fields.push_back(std::make_unique<SmallField<M>>(f.member, f.key));
    });
  }
  bool anyMarked() const {
    for (const auto& f : fields)
      if (f->marked()) return true;
    return false;
  }
};

Recorder::Recorder() : s_(std::make_unique<State>()) {}
Recorder::~Recorder() = default;

void Recorder::follow(DB* d) {
  s_->undoOwner = nullptr;
  s_->store = d;
  detail::gFollowed = d;
  detail::gStoreAsked = false;
  if (d)
    for (auto& f : s_->fields) f->follow(*d);
}

void Recorder::followCurrent() {
  DB* d = gStore.get();
  if (d != s_->store || (d && !d->branches.observer())) follow(d);
}

void Recorder::beginUndo(const void* owner) {
  followCurrent();
  if (!s_->store) return;
  s_->undoOwner = owner;
  for (auto& f : s_->fields) {
    f->markedAtUndo = f->marked();
    f->beginUndo(*s_->store);
  }
}

bool Recorder::undoing(const void* owner) const { return owner && s_->undoOwner == owner; }

void Recorder::endUndo() {
  if (!s_->undoOwner) return;
  s_->undoOwner = nullptr;
  for (auto& f : s_->fields) f->endUndo();
}

void Recorder::rollback() {
  if (!s_->undoOwner) return;
  s_->undoOwner = nullptr;
  DB& d = *s_->store;
  bool restorable = gStore.get() == &d;
  for (auto& f : s_->fields)
    if (restorable && !f->restorable(d)) restorable = false;
  if (!restorable) {
    logLine("undo: a container of the store was replaced during the failed request; its changes stay");
    for (auto& f : s_->fields) f->endUndo();
    return;
  }
  try {
    for (auto it = s_->fields.rbegin(); it != s_->fields.rend(); ++it) (*it)->rollback(d);
  } catch (const std::exception& e) {
    logLine(std::string("undo: putting the store back failed: ") + e.what());
    for (auto& f : s_->fields) f->endUndo();
    d.lookups = Lookups{};
    return;
  }
  // A field back as it was at the last take: nothing to journal of it.
  for (auto& f : s_->fields)
    if (!f->markedAtUndo) f->forgetMarks();
  d.lookups = Lookups{};
}

Recorder::Taken Recorder::take(bool forJournal) {
  endUndo();
  Taken out;
  DB* d = gStore.get();
  if (d != s_->store || (d && !d->branches.observer())) {
    // A store put in place without the recorder (replaced whole): what it
    // holds is the baseline.
    follow(d);
    return out;
  }
  if (!d) return out;
  // Small fields change only through db(); maps and lists tell their marks.
  const bool asked = std::exchange(detail::gStoreAsked, false);
  if (!asked && !s_->anyMarked()) return out;
  std::shared_ptr<Draft> draft = forJournal ? std::make_shared<Draft>() : nullptr;
  for (auto& f : s_->fields)
    if (f->take(*d, draft.get())) out.changed = true;
  if (out.changed) out.draft = std::move(draft);
  return out;
}

Recorder& recorder() {
  // Never destroyed: a hold may end while the process exits.
  static Recorder& r = *new Recorder;
  return r;
}

namespace detail {

void followStore() { recorder().followCurrent(); }

void askedWhileReading(const char* caller) {
  if (!lockChecks() || gLock.heldHere()) return;
  changedWhileReading((std::string(caller) + " asked for the store to change it").c_str());
}

}  // namespace detail

}  // namespace vorda
