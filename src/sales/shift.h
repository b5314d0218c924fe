#pragma once
// Shifts: one cashier's working period at one branch's till, opened with
// the cash in the drawer and closed with the cash counted; the sales, returns
// and cash entries of the period make its summary.
#include <string>

#include "server/http.h"
#include "store/db.h"

namespace vorda {

// An open shift of the user, in that branch when branchId is not empty (any
// of the user's open shifts otherwise); null when there is none. Marked
// changed (store/db.h); openShiftSeen is the same for reading.
Shift* openShiftOf(const std::string& userId, const std::string& branchId);
const Shift* openShiftSeen(const std::string& userId, const std::string& branchId);

// The id of the open shift of the request's current user in the branch;
// empty without a current user or without such a shift.
std::string currentShiftID(const std::string& branchId);

// What the shift took in and paid out so far (for a closed shift: within
// its time).
ShiftSummary shiftSummary(const Shift& s);

// The cash the last closed shift (of the branch, when one is named) left
// in the drawer; 0 when none has closed.
double lastHandover(const std::string& branchId);

// Opens a shift for the user at the branch; refuses a second open shift
// there.
Shift& openShift(const User& u, const std::string& branchId, double openCash, const std::string& note);
// Closes the user's open shift (in that branch, or any when it is empty)
// with the cash counted and the cash left for the next shift.
Shift& closeShift(const User& u, const std::string& branchId, double counted, double handover,
                  const std::string& note);

// The bodies of POST /api/shift/open and /close.
struct OpenReq {
  std::string branchId;
  double openCash = 0;
  std::string note;
};
JSON_FIELDS(OpenReq, JF(branchId, bound::word), JF(openCash), JF(note, bound::note))
struct CloseReq {
  std::string branchId;
  double counted = 0;
  double handover = 0;
  std::string note;
};
JSON_FIELDS(CloseReq, JF(branchId, bound::word), JF(counted), JF(handover), JF(note, bound::note))

// GET /api/shift/current?branch=
Reply handleCurrentShift(Request& req, Response& res, User& u);
// POST /api/shift/open
Reply handleOpenShift(Request& req, Response& res, User& u, OpenReq& body);
// POST /api/shift/close
Reply handleCloseShift(Request& req, Response& res, User& u, CloseReq& body);
// GET /api/shifts?from=&to=&branch=
Reply handleListShifts(Request& req, Response& res, User& u);

}  // namespace vorda
