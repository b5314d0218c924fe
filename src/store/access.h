#pragma once
// What every subsystem needs to refuse a request, to ask what the current
// user may do, and to leave an audit trail: none of it knows HTTP.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/status.h"
#include "store/lock.h"

namespace vorda {

struct User;
class Change;

// A refusal shown to the user: HTTP 400 with its message. A refusal that
// the caller may answer (a question, not a dead end) also has a code, which
// the reply carries beside the message so that no one parses the text.
struct ApiErr : std::runtime_error {
  explicit ApiErr(const std::string& msg, std::string code = {}) : std::runtime_error(msg), code(std::move(code)) {}
  std::string code;
};
inline ApiErr fail(const std::string& msg) { return ApiErr(msg); }
inline ApiErr failCoded(const std::string& code, const std::string& msg) { return ApiErr(msg, code); }

// A handler that meets a failed Status (platform/status.h) it cannot go on
// from throws it: the request is answered 500 with its text.

bool can(const User& u, const std::string& perm);
// Whether the user may see costs and what is made of them (profit, the value
// of stock at cost): an admin or a holder of products_cost. Every reply that
// carries such a figure gives it as 0 to everybody else.
bool seesCost(const User& u);
// Whether the user holds one of the permissions of a list written as the
// route table writes it, names joined with "|" (an empty list: anyone).
bool canAny(const User& u, std::string_view perms);

// Who reads each kind of record: its list and detail routes, and wherever
// else its records show (the dashboard's activities, the customer and
// supplier lists of every route).
inline constexpr std::string_view kReadInvoices = "pos|reports|customers";
inline constexpr std::string_view kReadReturns = "returns|pos|reports";
inline constexpr std::string_view kReadPurchases = "purchases";
inline constexpr std::string_view kReadCustomers = "customers|pos";
inline constexpr std::string_view kReadSuppliers = "suppliers|purchases";

// Whether the user may see what the shop owes its suppliers: the rights that
// open the supplier list (suppliers or purchases).
bool seesSupplierDebts(const User& u);

// The branch a user works in for a document: the asked one, else the
// user's first branch, else the smallest branch id. Refuses unknown
// branches and branches outside the user's list (admins excepted).
std::string userBranch(const User& u, const std::string& branchId);
// Whether the user may work in the branch: admins and users without a branch
// list anywhere, others only in the branches listed. Does not ask whether the
// branch exists.
bool mayWorkIn(const User& u, const std::string& branchId);
// Refuses (ApiErr) a user who may not work in the branch: a document of a
// branch is made, changed, cancelled or confirmed only by someone who works
// there.
void mustWorkIn(const User& u, const std::string& branchId);

// The current user slot: the user of the request running behind the front
// door on this thread (its Change's, store/change.h), null otherwise.
User* currentUserSlot();
// Puts a user in the slot for a scope (in the thread's Change, or in a
// Change of its own without a lock when there is none) and puts back what
// was there on every way out.
class CurrentUserScope {
 public:
  explicit CurrentUserScope(User* u);
  ~CurrentUserScope();
  CurrentUserScope(const CurrentUserScope&) = delete;
  CurrentUserScope& operator=(const CurrentUserScope&) = delete;

 private:
  User* before_ = nullptr;
  std::unique_ptr<Change> own_;
};

// Appends an audit entry under the current user's name ("Hệ thống" when no
// user is in the current-user slot); keeps the newest 25,000 once the log
// passes 30,000. Does not signal the saver. Caller holds gLock (checked).
void audit(const std::string& action, const std::string& ref, const std::string& detail);
// The same under a name given explicitly: for a step that ran with the lock
// released, whose user may have changed or gone meanwhile.
void auditAs(const std::string& userName, const std::string& action, const std::string& ref,
             const std::string& detail);
// The same from a route that changes nothing (a download, an export), at its
// end, as it may let the lock go: the entry is kept and on its way to disk
// now, not only with the next change. Booked to the current user.
void auditRead(const std::string& action, const std::string& ref, const std::string& detail);

}  // namespace vorda
