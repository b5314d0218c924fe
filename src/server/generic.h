#pragma once
// The two generic route families: filtered lists and detail of a document
// kind (listTx), and list, save and delete of a kind of master record
// (crud).
#include <functional>
#include <string>
#include <vector>

#include "json/json.h"
#include "server/http.h"
#include "store/db.h"
#include "store/helpers.h"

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

// Registers GET /api/{name} (filters from, to, branch, status, q, limit;
// newest first) and GET /api/{name}/{id} (by id, then by code).
void listTx(Router& r, const std::string& name, const std::string& perm, TxSource source);

// The documents of rows passing the list filters of the request, newest
// first, as a JSON array.
std::string txListJSON(const Request& req, std::vector<TxRow> rows);

// The record the request's {id} path value names; refuses with notFound
// when there is none.
template <class T>
T& pathRecord(IdMap<T>& items, const Request& req, const char* notFound) {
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
  std::function<IdMap<T>&()> itemMap;
  // Validates and completes a record before it is stored; old is null on
  // create. Refuses with ApiErr before changing the store.
  std::function<void(const T* old, T& neu, bool isNew)> prep;
  // Refuses a deletion with ApiErr; may be empty.
  std::function<void(const T&)> canDelete;
};

// Registers GET /api/{name} (any user), POST /api/{name}, PUT and DELETE
// /api/{name}/{id} (the kind's write permissions).
template <class T>
void crud(Router& r, CrudKind<T> k) {
  auto kind = std::make_shared<CrudKind<T>>(std::move(k));
  const std::string base = "/api/" + kind->name;

  r.api("GET " + base, "", [kind](Request&, Response&, User&) {
    std::vector<const T*> out;
    for (const auto& [id, rec] : kind->itemMap()) out.push_back(&rec);
    return replyJSON(out);
  }, false);

  HandlerFn save = [kind](Request& req, Response&, User&) {
    T neu{};
    readJSON(req, neu);
    auto& items = kind->itemMap();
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
  r.api("POST " + base, kind->perm, save, true);
  r.api("PUT " + base + "/{id}", kind->perm, save, true);

  r.api("DELETE " + base + "/{id}", kind->perm, [kind](Request& req, Response&, User&) {
    auto& items = kind->itemMap();
    T& rec = pathRecord(items, req, "Không tìm thấy dữ liệu");
    if (kind->canDelete) kind->canDelete(rec);
    items.erase(req.pathValue("id"));
    return okReply();
  }, true);
}

}  // namespace vorda
