#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "recorder/io_error.h"
#include "recorder/session.h"

namespace tev_desktop_lib::recorder {

// What an update function decided: write the changed record, or leave the file alone.
enum class Change { Save, Keep };

// The sessions folder and the session records in it. Every call is synchronous and may be made
// from any thread. Changes of one record go through `update`, which holds that session's lock
// from the load to the end of the save, so concurrent writers (the live monitor, stop, finish,
// drafts, the upload worker) never lose each other's changes. Readers take no lock: a save
// replaces the file by a rename, so a reader sees the previous or the new record in full.
class SessionStore {
 public:
  // The application-data folder as the path resolver answered it; its error (no home folder) is
  // what every call that needs the folder then fails with, as a "not found" I/O error.
  explicit SessionStore(tev::Result<std::filesystem::path, std::string> app_data_dir);

  // The resolver's answer for this application's identifier.
  [[nodiscard]] static tev::Result<std::filesystem::path, std::string> default_app_data_dir();

  // The sessions folder, created with mode 0700 (parents too) when missing.
  [[nodiscard]] tev::Result<std::filesystem::path, IoError> sessions_dir() const;
  // Checks that the id is a UUID ("not a session id") and joins it unchanged; creates nothing.
  [[nodiscard]] static tev::Result<std::filesystem::path, IoError> session_dir(
      const std::filesystem::path& sessions, std::string_view id);
  [[nodiscard]] tev::Result<std::filesystem::path, IoError> session_dir_for(
      std::string_view id) const;
  // Creates the folder of a new session with mode 0700; an existing one is an error.
  [[nodiscard]] tev::Result<std::filesystem::path, IoError> create_session_dir(
      std::string_view id) const;

  [[nodiscard]] static tev::Result<Session, IoError> read_session_json(
      const std::filesystem::path& session_dir);
  [[nodiscard]] static tev::Result<void, IoError> write_session_json(
      const std::filesystem::path& session_dir, const Session& session);

  [[nodiscard]] tev::Result<Session, IoError> load(std::string_view id) const;
  // Writes the whole record under its session's lock; never re-creates a deleted folder.
  [[nodiscard]] tev::Result<void, IoError> save(const Session& session) const;
  // Load, change, save as one step for this session. Answers the record as it now is on disk
  // (unchanged when `change` answers Keep).
  [[nodiscard]] tev::Result<Session, IoError> update(
      std::string_view id, const std::function<Change(Session&)>& change) const;

  // Held while a request is built from a session's record and sent: from the read it is built
  // from until the service's answer is recorded. A change that the request can no longer carry
  // checks `is_being_sent` inside `update` and is refused instead of being kept unsent. Released
  // when it goes (or by `release`); movable, not copyable.
  class SendMark {
   public:
    SendMark() = default;
    ~SendMark() { release(); }
    SendMark(SendMark&& other) noexcept : key_(std::exchange(other.key_, std::string())) {}
    SendMark& operator=(SendMark&& other) noexcept;
    SendMark(const SendMark&) = delete;
    SendMark& operator=(const SendMark&) = delete;
    void release();

   private:
    friend class SessionStore;
    explicit SendMark(std::string key) : key_(std::move(key)) {}
    std::string key_;
  };

  // Reads the record under its lock and marks it as being sent until the mark goes.
  [[nodiscard]] tev::Result<std::pair<Session, SendMark>, IoError> load_for_sending(
      std::string_view id) const;
  // True while a SendMark of this session is held. Any thread; inside `update` the answer holds
  // for the whole change, since marks are taken under the same lock.
  [[nodiscard]] bool is_being_sent(std::string_view id) const;

  // Every readable record, "startedAt" ascending (stable); never fails.
  [[nodiscard]] std::vector<Session> list() const;

  // Removes a session folder and everything in it; a folder already gone counts as success.
  [[nodiscard]] tev::Result<void, IoError> delete_session_dir(std::string_view id) const;

 private:
  tev::Result<std::filesystem::path, std::string> app_data_dir_;
};

// Creates a folder and its missing parents, each with mode 0700; existing ones are left as
// they are.
[[nodiscard]] tev::Result<void, IoError> create_private_dirs(const std::filesystem::path& path);

// The path's bytes for a C entry point; absent when they hold a NUL.
[[nodiscard]] std::optional<std::string> path_c_string(const std::filesystem::path& path);

}  // namespace tev_desktop_lib::recorder
