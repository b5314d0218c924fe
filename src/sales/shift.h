#pragma once
// Which shift a sale or a cash entry belongs to.
#include <string>

#include "store/db.h"

namespace vorda {

// An open shift of the user, in that branch when branchId is not empty (any
// of the user's open shifts otherwise); null when there is none.
Shift* openShiftOf(const std::string& userId, const std::string& branchId);

// The id of the open shift of the request's current user in the branch;
// empty without a current user or without such a shift.
std::string currentShiftID(const std::string& branchId);

}  // namespace vorda
