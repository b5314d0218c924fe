/*
 * Clears cost figures in place, so a caller must pass a copy, as seenBy does, and never the stored
 * document.
 */
#include "store/costs.h"

namespace vorda {

namespace {

void linesWithoutCosts(NullableList<Line>& lines) {
  for (Line& l : lines) l.cost = 0;
}

}  // namespace

void withoutCosts(Invoice& doc) { linesWithoutCosts(doc.lines); }

void withoutCosts(Return& doc) { linesWithoutCosts(doc.lines); }

void withoutCosts(Purchase& doc) { linesWithoutCosts(doc.lines); }

void withoutCosts(PReturn& doc) { linesWithoutCosts(doc.lines); }

void withoutCosts(Transfer& doc) {
  for (Line& l : doc.lines) {
    l.cost = 0;
    // A line of 4 pieces with amount 200 would still reveal a cost of 50.
    l.amount = 0;
  }
  doc.total = 0;
}

void withoutCosts(StockTake& doc) {
  linesWithoutCosts(doc.lines);
  doc.valueDiff = 0;
}

}  // namespace vorda
