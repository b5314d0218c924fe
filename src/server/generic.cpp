/*
 * Answers list and detail requests for documents of different kinds through type-erased rows. A
 * TxFilter is read once from the query; txListJSON filters the rows, sorts pointers to the
 * survivors and hands them to a TxListWriter, which stops at the limit. The writer refers to the
 * filter, and rows point at stored documents, so both must outlive the writing.
 */
#include "server/generic.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "server/query.h"

namespace vorda {

bool plainId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// A whole number in decimal with an optional sign; anything else is 0.
static long long parseLimit(const std::string& s) {
  std::string_view v = s;
  // from_chars accepts a leading minus but no plus, so one plus is dropped first.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  long long n = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  // "20x" stops before its end and too many digits overflow; both give 0, which means no limit.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size() || v.empty()) return 0;
  return n;
}

// The parameter is a comma-separated list compared entry by entry, blanks included: "a,b" matches
// "b", while "a, b" does not.
static bool statusMatches(const std::string& param, const std::string& status) {
  if (param.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t comma = param.find(',', start);
    if (param.compare(start, comma == std::string::npos ? std::string::npos : comma - start, status) == 0) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

TxFilter::TxFilter(const Request& req)
    : from(req.query("from")),
      to(req.query("to")),
      branch(req.query("branch")),
      status(req.query("status")),
      q(norm(req.query("q"))),
      limit(parseLimit(req.query("limit"))) {}

bool TxFilter::passes(const TxRow& row) const {
  if (!inRange(row.t, from, to)) return false;
  // A row without a branch passes whatever branch is asked for.
  if (!branch.empty() && !row.branch.empty() && row.branch != branch) return false;
  if (!statusMatches(status, row.status)) return false;
  if (!q.empty() && norm(row.text).find(q) == std::string::npos) return false;
  return true;
}

int64_t TxFilter::earliest() const { return earliestOn(from); }

int64_t TxFilter::latest() const { return latestOn(to); }

// The result speaks of the next row: with a limit of 2, the second call writes its row and still
// returns false.
bool TxListWriter::put(const TxRow& row) {
  if (full()) return false;
  if (n_++) w_.out.push_back(',');
  row.write(w_, row.doc);
  return !full();
}

std::string txListJSON(const Request& req, std::vector<TxRow> rows) {
  const TxFilter f(req);
  // Pointers into rows, so sorting moves no row; rows must not change until finish.
  std::vector<const TxRow*> kept;
  for (const auto& row : rows)
    if (f.passes(row)) kept.push_back(&row);
  // Stable, so that the rows of one instant keep their order and a list is
  // the same from one request to the next.
  std::stable_sort(kept.begin(), kept.end(), [](const TxRow* a, const TxRow* b) { return a->t > b->t; });
  TxListWriter out(f);
  for (const TxRow* row : kept)
    if (!out.put(*row)) break;
  return out.finish();
}

void listTx(Routes& r, const std::string& name, const std::string& perm, TxSource source) {
  r.push_back(userRoute("GET /api/" + name, perm, [source](Request& req, Response&, User&) {
    return jsonReply(txListJSON(req, source()));
  }, false));
  r.push_back(userRoute("GET /api/" + name + "/{id}", perm, [source](Request& req, Response&, User&) {
    std::string key = req.pathValue("id");
    for (const auto& row : source()) {
      if (row.id == key || row.code == key) {
        json::Writer w;
        row.write(w, row.doc);
        return jsonReply(std::move(w.out));
      }
    }
    throw fail("Không tìm thấy chứng từ");
  }, false));
}

}  // namespace vorda
