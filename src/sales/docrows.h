#pragma once
// The rows of a kind of sales document for the generic document list.
#include <string>
#include <vector>

#include "server/generic.h"
#include "store/db.h"

namespace vorda {

// One row per stored document, by its time, branch and status; text(doc)
// gives what the list's text filter looks in.
template <class T, class TextFn>
std::vector<TxRow> docRows(const IdMap<T>& docs, TextFn text) {
  std::vector<TxRow> rows;
  rows.reserve(docs.size());
  for (const auto& [id, doc] : docs) rows.push_back(txRow(doc, doc.time, doc.branchId, doc.status, text(doc)));
  return rows;
}

}  // namespace vorda
