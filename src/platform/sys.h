#pragma once
// Helpers the layer's own sources share; nothing outside src/platform
// includes this.
#include "platform/io.h"
#include "platform/status.h"

namespace vorda::platform {

// The system's reason for the error number, with the number.
Status systemError(int code);
// The system's reason with what was being done to what before it:
// "open /data/db.json: No such file or directory".
inline Status failedStep(const std::string& step, const std::string& object, int code) {
  return Status::error(step + " " + object + ": " + systemError(code).text(), code);
}
// Milliseconds until the deadline for poll (-1: no deadline).
int msLeft(Deadline deadline);
// Waits until fd is ready for events or the deadline passes: 0 when ready,
// else the error number (ETIMEDOUT at the deadline).
int waitReady(int fd, short events, Deadline deadline);

}  // namespace vorda::platform
