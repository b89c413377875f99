#pragma once

// What start-up does with the sessions earlier runs left on disk.
#include <functional>
#include <string>

#include "recorder/session_store.h"

namespace tev_desktop_lib::recorder {

struct RecoveryActions {
  // Mixes a stopped session again and queues it (the finish step); must not block.
  std::function<void(const std::string& id)> finish;
  // Queues a session for upload.
  std::function<void(const std::string& id)> enqueue_upload;
};

// In "startedAt" order: a recording cut off by the end of the process becomes "interrupted" and
// waits for the person; "stopped" goes to the finish step; "ready" and "uploading" are queued for
// upload; an uploaded session's folder is deleted; "interrupted" and "failed" are left alone.
// A failed save or deletion is skipped and the next session handled.
void recover_sessions(const SessionStore& store, const RecoveryActions& actions);

}  // namespace tev_desktop_lib::recorder
