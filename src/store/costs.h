#pragma once
// Documents as a user who may not see costs sees them: the cost of every
// line, and what the kind makes of it, at 0, as the product list gives such
// a user a cost of 0. The stored documents never change: a reply for that
// user is written from a copy.
#include <deque>
#include <vector>

#include "store/access.h"
#include "store/db.h"

namespace vorda {

void withoutCosts(Invoice& doc);
void withoutCosts(Return& doc);
void withoutCosts(Purchase& doc);
void withoutCosts(PReturn& doc);
// Also its lines' amounts and its total: a transfer values its goods at cost.
void withoutCosts(Transfer& doc);
// Also its value difference, the counted difference at cost.
void withoutCosts(StockTake& doc);

// doc as u may see it: doc itself, or its copy in scratch without costs.
template <class Doc>
const Doc& seenBy(const User& u, const Doc& doc, Doc& scratch) {
  if (seesCost(u)) return doc;
  scratch = doc;
  withoutCosts(scratch);
  return scratch;
}

// The same for a reply that lists documents: for a user who may not see
// costs, each pointer is turned to a copy without costs kept in keep, which
// must outlive the reply's encoding.
template <class Doc>
void seenBy(const User& u, std::vector<const Doc*>& docs, std::deque<Doc>& keep) {
  if (seesCost(u)) return;
  for (const Doc*& d : docs) {
    withoutCosts(keep.emplace_back(*d));
    d = &keep.back();
  }
}

}  // namespace vorda
