#pragma once
// The two generic route families: filtered lists and detail of a document
// kind (listTx), and list, save and delete of a kind of master record
// (crud).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"
#include "server/door.h"
#include "server/http.h"
#include "store/db.h"
#include "store/lookup.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

// One document as the generic list sees it; built afresh per request.
struct TxRow {
  const void* doc = nullptr;                       // the stored document
  void (*write)(json::Writer&, const void*) = nullptr;  // writes it as JSON
  std::string id, code;                            // the document's id and code
  Time t;                                          // time: date filter and order
  std::string branch;                              // empty: the kind has none
  std::string status;
  std::string text;  // the fields the text filter looks in, joined with blanks
};

template <class T>
TxRow txRow(const T& doc, const Time& t, std::string branch, std::string status, std::string text) {
  TxRow r;
  r.doc = &doc;
  r.write = [](json::Writer& w, const void* p) { json::write(w, *static_cast<const T*>(p)); };
  r.id = doc.id;
  r.code = doc.code;
  r.t = t;
  r.branch = std::move(branch);
  r.status = std::move(status);
  r.text = std::move(text);
  return r;
}

using TxSource = std::function<std::vector<TxRow>()>;

// Adds GET /api/{name} (filters from, to, branch, status, q, limit;
// newest first) and GET /api/{name}/{id} (by id, then by code).
void listTx(Routes& r, const std::string& name, const std::string& perm, TxSource source);

// The documents of rows passing the list filters of the request, newest
// first (rows of equal time in the order given), as a JSON array.
std::string txListJSON(const Request& req, std::vector<TxRow> rows);

// The list filters of a request.
struct TxFilter {
  std::string from, to, branch, status, q;  // q normalised
  long long limit = 0;                      // 0 or less: no limit
  explicit TxFilter(const Request& req);
  bool passes(const TxRow& row) const;
  // Instants (Unix seconds) outside which no row can lie within from..to
  // whatever offset its time was recorded with; open when a bound is
  // empty or not a date.
  int64_t earliest() const;
  int64_t latest() const;
};

// Writes the rows it is handed as a JSON array, up to the filter's limit.
class TxListWriter {
 public:
  explicit TxListWriter(const TxFilter& f) : f_(f) {
    w_.out.reserve(4096);
    w_.out.push_back('[');
  }
  // Adds the row when it passes; false once the limit is reached.
  bool add(const TxRow& row) { return !f_.passes(row) ? !full() : put(row); }
  // Adds a row that passed; false once the limit is reached.
  bool put(const TxRow& row);
  std::string finish() {
    w_.out.push_back(']');
    return std::move(w_.out);
  }

 private:
  bool full() const { return f_.limit > 0 && n_ >= f_.limit; }
  const TxFilter& f_;
  json::Writer w_;
  long long n_ = 0;
};

// The form in which a user sees a document of a kind: the stored one, or a
// copy in scratch without what that user may not see (costs). Null: every
// user sees the stored one.
template <class T>
using TxView = const T& (*)(const User& u, const T& doc, T& scratch);

// The documents of items passing the list filters, newest first, as
// txListJSON gives them from a source that walks items in store order and
// makes each row with row; but walked in the map's time order (by the
// member time, the time of its rows), so that a list with a limit or a
// period reads the documents it lists and not the whole map. Each is written
// as view shows it to u.
template <class T>
std::string txListOrdered(const Request& req, const IdMap<T>& items, Time T::*time, TxRow (*row)(const T&),
                          const User& u, TxView<T> view = nullptr) {
  const TxFilter f(req);
  const int64_t earliest = f.earliest();
  TxListWriter out(f);
  eachNewestFirst(items, time, f.latest(), [&](const T& rec) {
    if ((rec.*time).unix() < earliest) return false;
    TxRow r = row(rec);
    if (!view || !f.passes(r)) return out.add(r);
    T scratch;
    r.doc = &view(u, rec, scratch);
    return out.put(r);
  });
  return out.finish();
}

// The document whose id, else whose code, equals key, first in store order.
template <class T>
const T* txFind(const IdMap<T>& items, const std::string& key) {
  for (const auto& [id, doc] : items)
    if (doc.id == key || doc.code == key) return &doc;
  return nullptr;
}

// The same routes for a kind whose documents are the map that items gives
// (one of the store's), kept in time order by the member time (the time of
// their rows, which row makes): GET /api/{name} walks that order
// (txListOrdered).
// A kind switches by naming its map, time and row maker instead of its
// source; a record stored into the map outside the kind's own creation code
// is noted with noteTimed. Both routes show each document as view shows it
// to the caller.
template <class T>
void listTx(Routes& r, const std::string& name, const std::string& perm,
            std::type_identity_t<std::function<const IdMap<T>&()>> items, Time T::*time,
            std::type_identity_t<TxRow (*)(const T&)> row, std::type_identity_t<TxView<T>> view = nullptr) {
  r.push_back(userRoute("GET /api/" + name, perm, [items, time, row, view](Request& req, Response&, User& u) {
    return jsonReply(txListOrdered(req, items(), time, row, u, view));
  }, false));
  r.push_back(userRoute("GET /api/" + name + "/{id}", perm, [items, view](Request& req, Response&, User& u) {
    const T* doc = txFind(items(), req.pathValue("id"));
    if (!doc) throw fail("Không tìm thấy chứng từ");
    T scratch;
    return jsonReply(json::encode(view ? view(u, *doc, scratch) : *doc, 4096));
  }, false));
}

// The record the request's {id} path value names; refuses with notFound
// when there is none.
// Through a non-const map the record is marked changed (store/db.h).
template <class Map>
auto& pathRecord(Map& items, const Request& req, const char* notFound) {
  auto it = items.find(req.pathValue("id"));
  if (it == items.end()) throw fail(notFound);
  return it->second;
}

// Whether a client-chosen record id is a plain short token: letters,
// digits, '-' and '_', at most 64 characters.
bool plainId(const std::string& id);

template <class T>
struct CrudKind {
  std::string name;  // path word
  std::string perm;  // write permissions
  // The store's map of the kind, as readers take it; the routes that change
  // it hold the lock exclusively and change it through the same map.
  std::function<const IdMap<T>&()> items;
  // Validates and completes a record before it is stored; old is null on
  // create. Refuses with ApiErr before changing the store.
  std::function<void(const T* old, T& neu, bool isNew)> prep;
  // Refuses a deletion with ApiErr; may be empty.
  std::function<void(const T&)> canDelete;
};

// Adds GET /api/{name} (the read permissions: those that guard the kind's
// records wherever else they show; empty: any user), POST /api/{name}, PUT
// and DELETE /api/{name}/{id} (the kind's write permissions).
template <class T>
void crud(Routes& r, CrudKind<T> k, const std::string& read = "") {
  auto kind = std::make_shared<CrudKind<T>>(std::move(k));
  const std::string base = "/api/" + kind->name;

  r.push_back(userRoute("GET " + base, read, [kind](Request&, Response&, User&) {
    // Thousands of customers make megabytes: each record's encoding is kept
    // between requests (Lookups::lists) and made again when it changed.
    const IdMap<T>& items = kind->items();
    FillGuard fill(gFillLock);
    json::KeptRows& rows = cdb().lookups.lists[&items];
    if (!rows.current(items))
      rows.sync(items, [](const T& rec) { return json::encode(rec, 512); }, [](const T&) { return false; });
    return sharedReply(rows.list());
  }, false));

  BodyFn<T> save = [kind](Request& req, Response&, User&, T& neu) {
    auto& items = const_cast<IdMap<T>&>(kind->items());
    std::string id = req.pathValue("id");
    T* old = nullptr;
    if (!id.empty()) {
      old = &pathRecord(items, req, "Không tìm thấy dữ liệu");
    } else if (!neu.id.empty() && !plainId(neu.id)) {
      throw fail("Mã định danh không hợp lệ: chỉ dùng chữ, số, '-' và '_', tối đa 64 ký tự");
    }
    if (kind->prep) kind->prep(old, neu, old == nullptr);
    if (old) {
      neu.id = id;
      *old = std::move(neu);  // in place: every holder of the record sees the change
      return replyJSON(*old);
    }
    if (neu.id.empty() || items.count(neu.id)) neu.id = newID();
    T& stored = items[neu.id] = std::move(neu);
    return replyJSON(stored);
  };
  r.push_back(bodyRoute<T>("POST " + base, kind->perm, save, true));
  r.push_back(bodyRoute<T>("PUT " + base + "/{id}", kind->perm, save, true));

  r.push_back(userRoute("DELETE " + base + "/{id}", kind->perm, [kind](Request& req, Response&, User&) {
    auto& items = const_cast<IdMap<T>&>(kind->items());
    T& rec = pathRecord(items, req, "Không tìm thấy dữ liệu");
    if (kind->canDelete) kind->canDelete(rec);
    items.erase(req.pathValue("id"));
    return okReply();
  }, true));
}

}  // namespace vorda
