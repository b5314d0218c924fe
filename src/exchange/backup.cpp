#include "exchange/backup.h"

#include <fmt/format.h>

#include <memory>

#include "json/parallel.h"
#include "store/access.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/persist.h"

namespace vorda {

namespace {

struct BackupName {
  std::string name;
};
JSON_FIELDS(BackupName, JF(name))

struct RestoreReply {
  std::string msg;
};
JSON_FIELDS(RestoreReply, JF(msg))

constexpr const char* kBadBackup = "File sao lưu không hợp lệ";

// Whether the document's top level holds a products object; keys match
// without regard to case, as they do when the store is read.
bool hasProducts(const json::Node& root) {
  if (root.kind() != json::Node::Kind::Object) return false;
  bool found = false;
  root.eachMember([&](std::string_view key, const json::Node& v) {
    if (key.size() != 8 || v.kind() != json::Node::Kind::Object) return;
    for (size_t i = 0; i < 8; ++i)
      if ((key[i] | 0x20) != "products"[i]) return;
    found = true;
  });
  return found;
}

// The body as a store record; refuses anything that is not a backup file.
std::unique_ptr<DB> parseBackup(std::string& body) {
  auto next = std::make_unique<DB>();
  const size_t size = body.size();
  body.append(json::kPadding, ' ');  // read in place: no copy of a large file
  try {
    json::Document doc = json::Document::parsePadded(std::string_view(body.data(), size));
    if (!hasProducts(doc.root())) throw fail(kBadBackup);
    json::decodeDocumentParallel(doc, *next, json::Bounds::None);
  } catch (const json::DecodeError&) {
    throw fail(kBadBackup);
  }
  return next;
}

// A backup holds every user's password hash and the shop's keys, and a
// restore replaces every user with his rights: both are an
// administrator's, who alone may grant whatever a file holds.
void requireAdmin(const User& u) {
  if (u.role != "admin") throw fail("Chỉ quản trị viên mới được sao lưu và khôi phục dữ liệu");
}

}  // namespace

Reply handleBackupNow(Request&, Response&, User& user) {
  requireAdmin(user);
  return replyJSON(BackupName{backupNowName()});
}

Reply handleDownloadBackup(Request&, Response& res, User& user) {
  requireAdmin(user);
  Civil c = Time::now().civil();
  res.status = 200;
  res.setHeader("Content-Disposition", fmt::format("attachment; filename=vorda-banle-{:04d}{:02d}{:02d}-{:02d}{:02d}.json",
                                                    c.year, c.month, c.day, c.hour, c.minute));
  std::string body = encodeStoreText();
  body += '\n';
  res.setContent(std::move(body), "application/json");
  return rawReply();
}

Reply handleRestore(Request& req, Response&, User& user) {
  requireAdmin(user);
  if (req.bodyTooLarge) throw Status::error("dữ liệu vượt quá giới hạn 500 MiB");
  const std::string who = user.name;
  // The file becomes a store without the old one: nobody waits for that.
  std::unique_ptr<DB> next = withoutLock([&] {
    std::unique_ptr<DB> parsed = parseBackup(req.body);
    std::string().swap(req.body);
    ensure(*parsed);
    return parsed;
  });
  // Remote access stays as it is: turning it on, and with whose token, is
  // for its own route and the guards there.
  next->remote = cdb().remote;
  // The snapshot and the replacement under one hold of the lock: nothing
  // changed in between can be missing from both stores.
  HeldBackup safety = holdBackup();
  replaceStore(std::move(next), safety);
  // Requests that ran while the lock was released may have changed the
  // current-user slot, and the restoring user belongs to the old store.
  User restorer;
  restorer.name = who;
  {
    CurrentUserScope scope(&restorer);
    audit("Khôi phục dữ liệu", "", "");
  }
  return replyJSON(RestoreReply{"Đã khôi phục dữ liệu. Vui lòng đăng nhập lại."});
}

}  // namespace vorda
