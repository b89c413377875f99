#include "note/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/file_saving.h"
#include "note/draft_payload.h"
#include "recorder/session_id.h"
#include "recorder/text.h"
#include "text/unicode_text.h"

namespace tev_desktop_lib::note {
namespace {

namespace fs = std::filesystem;
using recorder::RecorderError;
using recorder::Session;

struct FileType {
  const char* extension;
  const char* content_type;
};

constexpr FileType kFileTypes[] = {
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

// A stored name is the 36-character id, "-" and the cleaned name; the name part is cut (at a
// character boundary) so that the whole stays within the file system's 255-byte limit.
constexpr std::size_t kMaxStoredNameBytes = 255;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool close_checked() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

enum class CopyOutcome { Copied, Skipped, Failed };

struct CopiedFile {
  std::uint64_t size = 0;
};

bool acceptable(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size > 0 &&
         static_cast<std::uint64_t>(info.st_size) <= kMaxAttachmentBytes;
}

// A file whose metadata says it cannot be attached is skipped; one that passes and then cannot
// be read is a failure the person hears of, never a silent skip. The bytes are read through one
// descriptor whose own metadata is checked again, so the checks and the bytes are of the same
// file, a FIFO or device is refused without blocking, and at most the checked size is read.
CopyOutcome copy_attachment(const fs::path& source, const fs::path& target, CopiedFile& copied) {
  struct stat named {};
  if (::stat(source.c_str(), &named) != 0 || !acceptable(named)) return CopyOutcome::Skipped;
  Descriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) return CopyOutcome::Failed;
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return CopyOutcome::Failed;
  if (!acceptable(info)) return CopyOutcome::Skipped;  // replaced since it was checked
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(in.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CopyOutcome::Failed;
    if (n == 0) break;  // the file shrank meanwhile: keep what it holds now
    filled += static_cast<std::size_t>(n);
  }
  if (filled == 0) return CopyOutcome::Skipped;
  bytes.resize(filled);

  Descriptor out(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return CopyOutcome::Failed;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(out.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CopyOutcome::Failed;
    written += static_cast<std::size_t>(n);
  }
  int synced = 0;
  do {
    synced = ::fsync(out.get());
  } while (synced != 0 && errno == EINTR);
  if (synced != 0 || !out.close_checked()) return CopyOutcome::Failed;
  copied.size = filled;
  return CopyOutcome::Copied;
}

tev::Result<std::string, RecorderError> payload_of(const DraftContext& context,
                                                   const Session& session) {
  return draft_payload(session, std::nullopt, draft_state(context.store, session));
}

}  // namespace

std::optional<std::string> attachment_content_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(file_name.substr(dot + 1));
  if (!text::is_valid_utf8(extension)) return std::nullopt;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& type : kFileTypes) {
    if (extension == type.extension) return std::string(type.content_type);
  }
  return std::nullopt;
}

const std::vector<std::string>& attachment_extensions() {
  static const std::vector<std::string> extensions = [] {
    std::vector<std::string> out;
    for (const auto& type : kFileTypes) out.emplace_back(type.extension);
    return out;
  }();
  return extensions;
}

std::optional<fs::path> attachment_file_path(const fs::path& session_dir,
                                             const recorder::LocalAttachment& attachment) {
  if (!plain_component(attachment.file)) return std::nullopt;
  return session_dir / "attachments" / attachment.file;
}

tev::Result<std::string, RecorderError> add_attachments(
    const DraftContext& context, recorder::FilePicker& picker,
    const std::optional<std::string>& session_id) {
  auto session = session_for_draft(context, session_id);
  if (!session) return tev::fail(session.error());
  // No dialog for files that could never reach the meeting.
  if (draft_is_final(context.store, *session)) return tev::fail(RecorderError::DraftFinal);

  const auto chosen = picker.pick_files(kAttachmentFilterName, attachment_extensions());
  if (!chosen) return payload_of(context, *session);

  auto directory = context.store.session_dir_for(session->id);
  if (!directory) return tev::fail(RecorderError::Storage);
  const fs::path folder = *directory / "attachments";
  // Only the one folder: a session folder that the upload removed while the dialog was open is
  // never made again, so nothing is copied where no record can hold it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return tev::fail(RecorderError::Storage);
  }

  std::vector<recorder::LocalAttachment> added;
  for (const auto& path : *chosen) {
    if (session->attachments.size() + added.size() >= kMaxAttachments) break;
    const std::string raw_name = path.filename().native();
    const auto content_type = attachment_content_type(raw_name);
    if (!content_type) continue;
    const bool usable_name = !raw_name.empty() && text::is_valid_utf8(raw_name);
    recorder::LocalAttachment attachment;
    attachment.id = recorder::new_uuid_v4();
    attachment.name = files::sanitize_file_name(usable_name ? raw_name : "Attachment");
    attachment.file =
        attachment.id + "-" +
        recorder::keep_bytes(attachment.name, kMaxStoredNameBytes - attachment.id.size() - 1);
    attachment.content_type = *content_type;
    CopiedFile copied;
    switch (copy_attachment(path, folder / attachment.file, copied)) {
      case CopyOutcome::Skipped:
        continue;
      case CopyOutcome::Failed:
        return tev::fail(RecorderError::Storage);
      case CopyOutcome::Copied:
        break;
    }
    attachment.size_bytes = copied.size;
    added.push_back(std::move(attachment));
  }

  // The draft is checked again under the record's lock: the meeting may have been created while
  // the dialog was open, and the upload would never send (then delete) files added after that.
  // The limit is counted again there too: the other window may have added files meanwhile.
  bool refused = false;
  std::size_t kept = 0;
  auto saved = context.store.update(session->id, [&](Session& current) {
    if (draft_is_final(context.store, current)) {
      refused = true;
      return recorder::Change::Keep;
    }
    const std::size_t room = current.attachments.size() < kMaxAttachments
                                 ? kMaxAttachments - current.attachments.size()
                                 : 0;
    kept = std::min(room, added.size());
    for (std::size_t i = 0; i < kept; ++i) current.attachments.push_back(added[i]);
    return kept > 0 ? recorder::Change::Save : recorder::Change::Keep;
  });
  if (!saved || refused) kept = 0;
  for (std::size_t i = kept; i < added.size(); ++i) {
    std::error_code ignored;
    fs::remove(folder / added[i].file, ignored);
  }
  if (!saved) return tev::fail(RecorderError::Storage);
  if (refused) return tev::fail(RecorderError::DraftFinal);
  const DraftState state = draft_state(context.store, *saved);
  emit_recorder_draft(context.events, *saved, std::nullopt, state);
  return draft_payload(*saved, std::nullopt, state);
}

tev::Result<std::string, RecorderError> remove_attachment(
    const DraftContext& context, const std::optional<std::string>& session_id,
    const std::string& attachment_id) {
  auto session = session_for_draft(context, session_id);
  if (!session) return tev::fail(session.error());
  if (draft_is_final(context.store, *session)) return tev::fail(RecorderError::DraftFinal);
  const auto found = std::find_if(
      session->attachments.begin(), session->attachments.end(),
      [&](const recorder::LocalAttachment& attachment) { return attachment.id == attachment_id; });
  if (found == session->attachments.end()) return payload_of(context, *session);

  auto directory = context.store.session_dir_for(session->id);
  if (!directory) return tev::fail(RecorderError::Storage);
  const recorder::LocalAttachment removed = *found;
  // The record first, under its lock and checked again there: the file goes only once no record
  // lists it, and never from a session the upload has taken meanwhile (it may be sending it).
  bool refused = false;
  auto saved = context.store.update(session->id, [&](Session& current) {
    if (draft_is_final(context.store, current)) {
      refused = true;
      return recorder::Change::Keep;
    }
    const auto entry = std::find_if(current.attachments.begin(), current.attachments.end(),
                                    [&](const recorder::LocalAttachment& attachment) {
                                      return attachment.id == attachment_id;
                                    });
    if (entry != current.attachments.end()) current.attachments.erase(entry);
    return recorder::Change::Save;
  });
  if (!saved) return tev::fail(RecorderError::Storage);
  if (refused) return tev::fail(RecorderError::DraftFinal);
  if (const auto file = attachment_file_path(*directory, removed)) {
    std::error_code ignored;
    fs::remove(*file, ignored);
  }
  const DraftState state = draft_state(context.store, *saved);
  emit_recorder_draft(context.events, *saved, std::nullopt, state);
  return draft_payload(*saved, std::nullopt, state);
}

}  // namespace tev_desktop_lib::note
