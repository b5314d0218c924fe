#pragma once
// How long a text and how many elements a list of a request body may have,
// by what the field is for: JF(note, bound::note). Each is far above what a
// shop writes, and far below what would make a record cost the store, the
// saves and every list reply megabytes. They are kept when a body is
// decoded, never when the store file or a backup is read: what the store
// already holds still loads. A field without one takes the body's defaults
// (json::kTextBound, json::kItemsBound).
#include "json/json.h"

namespace vorda::bound {

// Texts, in characters.
// Identifiers, codes, barcodes and serials, phone numbers, dates, states,
// units and other short words.
inline constexpr json::UpTo word = json::upTo(100);
// Names of people, goods, shops and campaigns; e-mail addresses.
inline constexpr json::UpTo name = json::upTo(255);
// Postal addresses.
inline constexpr json::UpTo address = json::upTo(500);
// Web links, printer addresses and device paths, access tokens.
inline constexpr json::UpTo link = json::upTo(2048);
// Notes and what is written about a repair.
inline constexpr json::UpTo note = json::upTo(2000);
// Descriptions and message templates.
inline constexpr json::UpTo text = json::upTo(10000);

// Lists, in elements.
// The lines of one document.
inline constexpr json::UpTo lines = json::upTo(5000);
// What one record lists by the thousand: the products and categories of a
// promotion, a payment's debts.
inline constexpr json::UpTo many = json::upTo(10000);
// The serial numbers of every line of one document together: each becomes
// a record of its own, looked up and checked against the others.
inline constexpr json::UpTo serials = json::upTo(10000, json::perBody);
// One entry per product of the shop: a price book's prices, a bulk price
// change.
inline constexpr json::UpTo perProduct = json::upTo(100000);

}  // namespace vorda::bound
