/*
 * Appends entries to the stored log, trimming it in batches.
 */
#include "server/audit.h"

#include "server/http.h"
#include "store/db.h"

namespace vorda {

void audit(const std::string& action, const std::string& ref, const std::string& detail) {
  User* u = currentUserSlot();
  auto& log = db().audit.make();
  log.push_back(AuditEntry{Time::now(), u ? u->name : "Hệ thống", action, detail, ref});
  // At 30,001 entries the oldest 5,001 go, so most calls erase nothing.
  if (log.size() > 30000) log.erase(log.begin(), log.end() - 25000);
}

}  // namespace vorda
