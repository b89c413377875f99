#include "recorder/startup_recovery.h"

namespace tev_desktop_lib::recorder {

void recover_sessions(const SessionStore& store, const RecoveryActions& actions) {
  for (const Session& session : store.list()) {
    switch (session.status) {
      case SessionStatus::Recording: {
        // Through update, so a record changed since the listing is not overwritten.
        const auto saved = store.update(session.id, [](Session& stored) {
          if (stored.status != SessionStatus::Recording) return Change::Keep;
          stored.status = SessionStatus::Interrupted;
          return Change::Save;
        });
        (void)saved;  // a failed save leaves the record for the next start
        break;
      }
      case SessionStatus::Stopped:
        if (actions.finish) actions.finish(session.id);
        break;
      case SessionStatus::Ready:
      case SessionStatus::Uploading:
        if (actions.enqueue_upload) actions.enqueue_upload(session.id);
        break;
      case SessionStatus::Uploaded:
        (void)store.delete_session_dir(session.id);
        break;
      case SessionStatus::Interrupted:
      case SessionStatus::Failed:
        break;
    }
  }
}

}  // namespace tev_desktop_lib::recorder
