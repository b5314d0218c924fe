#pragma once
// The whole store as a download, a stamped backup on demand, and the
// replacement of the store by an uploaded backup file.
#include "server/http.h"

namespace vorda {

struct User;

// All three are an administrator's; other users are refused (ApiErr)
// before anything is read or written.

// POST /api/backup/now: writes a stamped backup into the backup folder and
// replies {"name": its file name}.
Reply handleBackupNow(Request& req, Response& res, User& user);

// GET /api/backup: the store as a JSON attachment.
Reply handleDownloadBackup(Request& req, Response& res, User& user);

// POST /api/restore: replaces the store by the backup file in the body,
// after a stamped backup of the store it replaces; the remote-access
// settings stay those of the store replaced. The file is read with the
// lock let go of; the lock is then held from the snapshot of that backup to
// the replacement, so no change made meanwhile is left out of both; the
// backup file is written with the lock released, when the restored store
// already serves.
Reply handleRestore(Request& req, Response& res, User& user);

}  // namespace vorda
