#include "platform/update/self_updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/http/http.h"
#include "platform/update/installation.h"
#include "platform/update/minisign.h"
#include "platform/update/package_archive.h"
#include "platform/update/semver.h"
#include "platform/update/trial.h"

namespace tev::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackageFile = "package.tar.gz";
constexpr const char* kUnpackedFolder = "unpacked";

std::string http_error_text(const http::HttpError& error) {
  switch (error.kind) {
    case http::HttpErrorKind::InvalidRequest:
      return "invalid update address: " + error.detail;
    case http::HttpErrorKind::Connect:
      return "could not connect to the update server: " + error.detail;
    case http::HttpErrorKind::Timeout:
      return "the update server timed out: " + error.detail;
    case http::HttpErrorKind::Transfer:
      return "network transfer failed: " + error.detail;
    case http::HttpErrorKind::Cancelled:
      return "the download was cancelled: Tev is ending";
    case http::HttpErrorKind::Internal:
      return "the HTTP client failed: " + error.detail;
  }
  return error.detail;
}

std::string status_text(std::uint16_t status) {
  return "the update server answered " + std::to_string(status) + " " +
         std::string(http::reason_phrase(status));
}

class FileOwner {
 public:
  explicit FileOwner(int fd) : fd_(fd) {}
  ~FileOwner() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOwner(const FileOwner&) = delete;
  FileOwner& operator=(const FileOwner&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

class SelfUpdater final : public UpdateComponent {
 public:
  SelfUpdater(SelfUpdaterSettings settings, MinisignKey key, std::unique_ptr<http::Client> client)
      : settings_(std::move(settings)), key_(key), client_(std::move(client)) {}

  Result<std::optional<UpdateDescriptor>, std::string> check() override {
    std::string last_error = "no update endpoint is configured";
    for (const auto& endpoint : settings_.endpoints) {
      http::Request request;
      request.url = endpoint;
      request.headers = {{"Accept", "application/json"}};
      auto answer = client_->send(request);
      if (!answer) {
        last_error = http_error_text(answer.error());
        continue;
      }
      if (answer->status == 204) return std::optional<UpdateDescriptor>();
      if (answer->status < 200 || answer->status > 299) {
        last_error = status_text(answer->status);
        continue;
      }
      if (!answer->body_complete) {
        last_error = "network transfer of the update feed broke off";
        continue;
      }
      return read_feed(answer->body);
    }
    return fail(last_error);
  }

  Result<fs::path, std::string> download(const UpdateDescriptor& update,
                                         const ChunkCallback& on_chunk) override {
    if (settings_.installation.empty()) {
      return fail(std::string("this copy is not a self-updating installation"));
    }
    if (!is_newer_version(update.version, settings_.running_version)) {
      return fail("the offered version " + update.version + " is not newer than " +
                  settings_.running_version);
    }
    auto staging = make_staging_folder(settings_.installation);
    if (!staging) return fail(staging.error());
    const fs::path package = *staging / kPackageFile;
    FileOwner file(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      return fail("the package file could not be made: " +
                  std::error_code(errno, std::generic_category()).message());
    }
    bool write_failed = false;
    http::StreamLimits limits;
    limits.stall_timeout = settings_.stall_timeout;
    limits.max_bytes = settings_.max_package_bytes;
    http::Request request;
    request.url = update.url;
    request.headers = {{"Accept", "application/octet-stream"}};
    const auto status = client_->stream(
        request, limits, [&](std::string_view piece, std::optional<std::uint64_t> announced) {
          if (!write_all(file.get(), piece)) {
            write_failed = true;
            return false;
          }
          on_chunk(piece.size(), announced);
          return true;
        });
    if (write_failed) {
      return fail("the package could not be written: " +
                  std::error_code(errno, std::generic_category()).message());
    }
    if (!status) return fail("the download failed: " + http_error_text(status.error()));
    if (*status < 200 || *status > 299) return fail("the download failed: " + status_text(*status));
    if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) {
      return fail("the package could not be written: " +
                  std::error_code(errno, std::generic_category()).message());
    }
    return package;
  }

  Result<void, std::string> install(const UpdateDescriptor& update,
                                    const fs::path& package) override {
    if (settings_.installation.empty()) {
      return fail(std::string("this copy is not a self-updating installation"));
    }
    // Nothing of the package is unpacked before its signature checks out.
    if (auto verified = verify_minisign(package, update.signature, key_); !verified) {
      return fail(verified.error());
    }
    const fs::path unpacked = package.parent_path() / kUnpackedFolder;
    std::error_code error;
    fs::create_directory(unpacked, error);
    if (error) return fail("the package could not be unpacked: " + error.message());
    if (auto done = unpack_package(package, unpacked); !done) return done;
    const auto root = package_root(unpacked);
    if (!root) return fail(std::string("the package holds no installation"));
    const auto version = installed_version(*root);
    if (!version || *version != update.version) {
      return fail("the package holds version " + version.value_or("(none)") + ", not " +
                  update.version);
    }
    if (!is_newer_version(*version, settings_.running_version)) {
      return fail("the package's version " + *version + " is not newer than " +
                  settings_.running_version);
    }
    if (!fs::is_regular_file(*root / settings_.executable_name, error)) {
      return fail(std::string("the package holds no executable"));
    }
    auto swapped = install_on_trial(settings_.installation, *root, *version,
                                    settings_.running_version, settings_.after_swap_step);
    if (!swapped) return fail(swapped.error());
    if (*swapped == SwapMethod::TwoRenames && settings_.note) {
      settings_.note("the file system cannot exchange folders in one step; swapped by two renames");
    }
    return {};
  }

 private:
  Result<std::optional<UpdateDescriptor>, std::string> read_feed(const std::string& body) const {
    const auto feed = nlohmann::json::parse(body, nullptr, false);
    if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) {
      return fail(std::string("the update feed is not valid: no version"));
    }
    UpdateDescriptor update;
    update.version = feed["version"].get<std::string>();
    update.current_version = settings_.running_version;
    if (!parse_semantic_version(update.version)) {
      return fail("the update feed is not valid: " + update.version + " is not a version");
    }
    if (!is_newer_version(update.version, settings_.running_version)) {
      return std::optional<UpdateDescriptor>();
    }
    if (const auto notes = feed.find("notes"); notes != feed.end() && notes->is_string()) {
      update.notes = notes->get<std::string>();
    }
    const auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object() ||
        !platforms->contains(settings_.target)) {
      return fail("the update feed is not valid: no package for " + settings_.target);
    }
    const auto& entry = (*platforms)[settings_.target];
    if (!entry.is_object() || !entry.value("url", nlohmann::json()).is_string() ||
        !entry.value("signature", nlohmann::json()).is_string()) {
      return fail("the update feed is not valid: the package has no address or signature");
    }
    update.url = entry["url"].get<std::string>();
    update.signature = entry["signature"].get<std::string>();
    return std::optional<UpdateDescriptor>(std::move(update));
  }

  SelfUpdaterSettings settings_;
  MinisignKey key_;
  std::unique_ptr<http::Client> client_;
};

}  // namespace

Result<std::unique_ptr<UpdateComponent>, std::string> create_self_updater(
    SelfUpdaterSettings settings) {
  auto key = parse_minisign_key(settings.public_key);
  if (!key) return fail("the updater's public key is not valid: " + key.error());
  auto client = http::create_client(
      {settings.user_agent, settings.check_timeout, settings.ca_file, settings.stop});
  if (!client) return fail(http_error_text(client.error()));
  return std::unique_ptr<UpdateComponent>(
      std::make_unique<SelfUpdater>(std::move(settings), *key, std::move(*client)));
}

}  // namespace tev::update
