#include "recorder/session_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/webview/app_paths.h"
#include "recorder/atomic_file.h"
#include "recorder/keyed_mutex.h"
#include "recorder/session_id.h"
#include "text/unicode_text.h"

namespace tev_desktop_lib::recorder {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppIdentifier = "ai.tevlumen.desktop";
constexpr const char* kRecordName = "session.json";

// Process-wide so that every store object pointing at the same folder shares the locks.
KeyedMutex& session_locks() {
  static KeyedMutex locks;
  return locks;
}

std::string lock_key(const fs::path& session_dir) { return session_dir.lexically_normal(); }

// Sessions whose record is being sent, by lock key. A multiset: two marks of one session (two
// stores over one folder) each hold it until they go.
struct SendingSessions {
  std::mutex mutex;
  std::multiset<std::string> keys;
};

SendingSessions& sending_sessions() {
  static SendingSessions sending;
  return sending;
}

}  // namespace

SessionStore::SessionStore(tev::Result<fs::path, std::string> app_data_dir)
    : app_data_dir_(std::move(app_data_dir)) {}

tev::Result<fs::path, std::string> SessionStore::default_app_data_dir() {
  return tev::webview::resolve_app_data_folder(kAppIdentifier);
}

tev::Result<void, IoError> create_private_dirs(const fs::path& path) {
  fs::path current;
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      return tev::fail(IoError::from_errno(errno, "create folder"));
    }
  }
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    return tev::fail(IoError::from_errno(ENOTDIR, "create folder"));
  }
  return {};
}

std::optional<std::string> path_c_string(const fs::path& path) {
  const std::string& bytes = path.native();
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  return bytes;
}

tev::Result<fs::path, IoError> SessionStore::sessions_dir() const {
  if (!app_data_dir_) return tev::fail(IoError{IoErrorKind::NotFound, app_data_dir_.error(), 0});
  fs::path sessions = *app_data_dir_ / "sessions";
  auto created = create_private_dirs(sessions);
  if (!created) return tev::fail(created.error());
  return sessions;
}

tev::Result<fs::path, IoError> SessionStore::session_dir(const fs::path& sessions,
                                                         std::string_view id) {
  if (!is_uuid_text(id)) {
    return tev::fail(IoError{IoErrorKind::InvalidInput, "not a session id", 0});
  }
  return sessions / fs::path(std::string(id));
}

tev::Result<fs::path, IoError> SessionStore::session_dir_for(std::string_view id) const {
  // The id is checked before the sessions folder is touched: a refused call changes nothing.
  if (!is_uuid_text(id)) {
    return tev::fail(IoError{IoErrorKind::InvalidInput, "not a session id", 0});
  }
  auto sessions = sessions_dir();
  if (!sessions) return tev::fail(sessions.error());
  return session_dir(*sessions, id);
}

tev::Result<fs::path, IoError> SessionStore::create_session_dir(std::string_view id) const {
  auto directory = session_dir_for(id);
  if (!directory) return directory;
  if (::mkdir(directory->c_str(), 0700) != 0) {
    return tev::fail(IoError::from_errno(errno, "create session folder"));
  }
  return directory;
}

tev::Result<Session, IoError> SessionStore::read_session_json(const fs::path& session_dir) {
  auto bytes = read_whole_file(session_dir / kRecordName);
  if (!bytes) return tev::fail(bytes.error());
  return parse_session(*bytes);
}

tev::Result<void, IoError> SessionStore::write_session_json(const fs::path& session_dir,
                                                            const Session& session) {
  return write_file_atomic(session_dir / kRecordName, session_pretty(session));
}

tev::Result<Session, IoError> SessionStore::load(std::string_view id) const {
  auto directory = session_dir_for(id);
  if (!directory) return tev::fail(directory.error());
  return read_session_json(*directory);
}

tev::Result<void, IoError> SessionStore::save(const Session& session) const {
  auto directory = session_dir_for(session.id);
  if (!directory) return tev::fail(directory.error());
  const auto guard = session_locks().lock(lock_key(*directory));
  return write_session_json(*directory, session);
}

tev::Result<Session, IoError> SessionStore::update(
    std::string_view id, const std::function<Change(Session&)>& change) const {
  auto directory = session_dir_for(id);
  if (!directory) return tev::fail(directory.error());
  const auto guard = session_locks().lock(lock_key(*directory));
  auto session = read_session_json(*directory);
  if (!session) return session;
  if (change(*session) == Change::Keep) return session;
  auto written = write_session_json(*directory, *session);
  if (!written) return tev::fail(written.error());
  return session;
}

SessionStore::SendMark& SessionStore::SendMark::operator=(SendMark&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, std::string());
  }
  return *this;
}

void SessionStore::SendMark::release() {
  if (key_.empty()) return;
  auto& sending = sending_sessions();
  std::lock_guard lock(sending.mutex);
  if (const auto it = sending.keys.find(key_); it != sending.keys.end()) sending.keys.erase(it);
  key_.clear();
}

tev::Result<std::pair<Session, SessionStore::SendMark>, IoError> SessionStore::load_for_sending(
    std::string_view id) const {
  auto directory = session_dir_for(id);
  if (!directory) return tev::fail(directory.error());
  std::string key = lock_key(*directory);
  const auto guard = session_locks().lock(key);
  auto session = read_session_json(*directory);
  if (!session) return tev::fail(session.error());
  {
    auto& sending = sending_sessions();
    std::lock_guard lock(sending.mutex);
    sending.keys.insert(key);
  }
  return std::pair<Session, SendMark>(std::move(*session), SendMark(std::move(key)));
}

bool SessionStore::is_being_sent(std::string_view id) const {
  auto directory = session_dir_for(id);
  if (!directory) return false;
  auto& sending = sending_sessions();
  std::lock_guard lock(sending.mutex);
  return sending.keys.contains(lock_key(*directory));
}

std::vector<Session> SessionStore::list() const {
  std::vector<Session> sessions;
  auto folder = sessions_dir();
  if (!folder) return sessions;
  std::error_code error;
  fs::directory_iterator it(*folder, error);
  if (error) return sessions;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().native();
    if (!text::is_valid_utf8(name) || !is_uuid_text(name)) continue;
    auto session = read_session_json(it->path());
    if (session) sessions.push_back(std::move(*session));
  }
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const Session& a, const Session& b) { return a.started_at < b.started_at; });
  return sessions;
}

tev::Result<void, IoError> SessionStore::delete_session_dir(std::string_view id) const {
  auto directory = session_dir_for(id);
  if (!directory) return tev::fail(directory.error());
  const auto guard = session_locks().lock(lock_key(*directory));
  std::error_code error;
  fs::remove_all(*directory, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return tev::fail(IoError::from_errno(error.value(), "remove session folder"));
  }
  return {};
}

}  // namespace tev_desktop_lib::recorder
