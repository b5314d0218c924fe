// Backups and restores against the built server: a holder of the settings
// right who edits a backup to raise himself, and a backup that carries
// remote access switched on with someone else's tunnel token.
#include <gtest/gtest.h>

#include <filesystem>

#include "json/json.h"
#include "served.h"
#include "store/db.h"

namespace vorda::testing {
namespace {

struct ErrorText {
  std::string error;
};
JSON_FIELDS(ErrorText, JF(error))

struct Me {
  struct Who {
    std::string username, role;
  } user;
};
JSON_FIELDS(Me::Who, JF(username), JF(role))
JSON_FIELDS(Me, JF(user))

struct RemoteView {
  bool enabled = false, hasToken = false;
  std::string mode, publicUrl;
};
JSON_FIELDS(RemoteView, JF(enabled), JF(hasToken), JF(mode), JF(publicUrl))

std::string refusalOf(const httplib::Result& res) {
  if (!res) return "no reply";
  if (res->status != 400) return "status " + std::to_string(res->status);
  ErrorText e;
  json::decode(res->body, e);
  return e.error;
}

constexpr const char* kAdminsOnly = "Chỉ quản trị viên mới được sao lưu và khôi phục dữ liệu";

class RestoreRights : public ServedShop {
 protected:
  // The store as a backup file, downloaded by the administrator, changed by
  // edit.
  std::string editedBackup(const std::function<void(DB&)>& edit) {
    auto res = get("/api/backup", admin);
    EXPECT_TRUE(res && res->status == 200) << refusalOf(res);
    DB d;
    json::decode(res->body, d);
    edit(d);
    return json::encode(d);
  }
  size_t backupFiles() const {
    size_t n = 0;
    if (std::filesystem::exists(data_ + "/backups"))
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data_ + "/backups")) ++n;
    return n;
  }
  Me me(const std::string& token) {
    Me m;
    auto res = get("/api/me", token);
    EXPECT_TRUE(res && res->status == 200);
    if (res && res->status == 200) json::decode(res->body, m);
    return m;
  }
  RemoteView remote() {
    RemoteView v;
    auto res = get("/api/remote/config", admin);
    EXPECT_TRUE(res && res->status == 200) << refusalOf(res);
    if (res && res->status == 200) json::decode(res->body, v);
    return v;
  }
};

// The manager with the settings right downloaded every password hash, wrote
// "admin" as his own role into the file and restored it: 200, and an
// administrator at his next login.
TEST_F(RestoreRights, ASettingsHolderNeitherReadsNorRestoresBackups) {
  const std::string manager = userWith("quanly", {"settings"});
  const size_t files = backupFiles();
  auto download = get("/api/backup", manager);
  EXPECT_EQ(refusalOf(download), kAdminsOnly);
  EXPECT_EQ(download->body.find("passHash"), std::string::npos);
  EXPECT_EQ(refusalOf(post("/api/backup/now", "{}", manager)), kAdminsOnly);
  const std::string raised = editedBackup([](DB& d) {
    for (auto& [id, u] : d.users)
      if (u.username == "quanly") u.role = "admin";
  });
  EXPECT_EQ(refusalOf(post("/api/restore", raised, manager)), kAdminsOnly);
  EXPECT_EQ(backupFiles(), files);
  // His session, his role: as they were.
  EXPECT_EQ(me(manager).user.role, "staff");
  const std::string again = userWith("quanly2", {"settings"});
  EXPECT_EQ(me(again).user.role, "staff");
  // The administrator restores the same file: that is his to grant.
  auto restored = post("/api/restore", raised, admin);
  ASSERT_TRUE(restored && restored->status == 200) << refusalOf(restored);
  EXPECT_EQ(me(manager).user.role, "admin");
}

// A backup file whose remote access is switched on with a tunnel token of
// someone else's: the shop's own settings stay, also after a restart, and
// the rest of the file is restored.
TEST_F(RestoreRights, ARestoreLeavesRemoteAccessAsItWas) {
  const std::string file = editedBackup([](DB& d) {
    d.remote.enabled = true;
    d.remote.mode = "token";
    d.remote.token = "eyJhIjoiZGVu-attacker-token";
    d.remote.publicUrl = "https://shop.attacker.example";
    d.settings.shopName = "Tên trong file";
  });
  auto res = post("/api/restore", file, admin);
  ASSERT_TRUE(res && res->status == 200) << refusalOf(res);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run ? "after a restart" : "after the restore");
    RemoteView v = remote();
    EXPECT_FALSE(v.enabled);
    EXPECT_FALSE(v.hasToken);
    EXPECT_EQ(v.publicUrl, "");
    EXPECT_NE(get("/api/me", admin)->body.find("Tên trong file"), std::string::npos);
    if (run == 0) restart();
  }
  EXPECT_EQ(proc::readFile(db()).find("attacker-token"), std::string::npos);
}

}  // namespace
}  // namespace vorda::testing
