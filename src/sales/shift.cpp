#include "sales/shift.h"

#include "store/access.h"

namespace vorda {

Shift* openShiftOf(const std::string& userId, const std::string& branchId) {
  const auto& shifts = cdb().shifts;
  for (auto it = shifts.begin(); it != shifts.end(); ++it) {
    const Shift& s = it->second;
    if (s.status == "open" && s.userId == userId && (branchId.empty() || s.branchId == branchId))
      return &db().shifts.edit(it);
  }
  return nullptr;
}

std::string currentShiftID(const std::string& branchId) {
  const User* u = currentUserSlot();
  if (!u) return "";
  const Shift* s = openShiftOf(u->id, branchId);
  return s ? s->id : "";
}

}  // namespace vorda
