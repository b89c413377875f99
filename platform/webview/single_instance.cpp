#include "platform/webview/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "platform/webview/scheme_policy.h"

namespace tev::webview {

namespace {

constexpr std::size_t kMaxHandoverBytes = 64 * 1024;
constexpr int kIoTimeoutMs = 2000;
constexpr std::string_view kAck = "ok\n";

// A folder of this user that nobody else may enter or list.
bool is_private_folder(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool make_address(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Waits for fd to be readable (or writable); false on time-out or error.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return false;
    const ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads until the peer closes its side, within the size cap and time-out.
std::optional<std::string> read_all(int fd, std::size_t cap) {
  std::string data;
  char buffer[4096];
  while (true) {
    if (!wait_for(fd, POLLIN, kIoTimeoutMs)) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, static_cast<std::size_t>(got));
    if (data.size() > cap) return std::nullopt;
  }
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

// Whether `fd` is an open description of the lock file that holds the lock: flock answers at
// once for the description that holds it, and refuses any other while it is held.
bool holds_instance_lock(int fd, const std::filesystem::path& lock_path) {
  struct stat held {};
  struct stat file {};
  if (::fstat(fd, &held) != 0 || ::lstat(lock_path.c_str(), &file) != 0) return false;
  if (!S_ISREG(held.st_mode) || held.st_dev != file.st_dev || held.st_ino != file.st_ino) {
    return false;
  }
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool someone_listens(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (!make_address(path, address)) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd.fd >= 0 &&
         ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::string single_instance_socket_name(std::string_view identifier) {
  std::string name(identifier);
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return name + "_si.sock";
}

Result<std::filesystem::path, SingleInstanceError> single_instance_socket_path(
    std::string_view identifier) {
  const std::string name = single_instance_socket_name(identifier);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    if (is_private_folder(runtime)) return std::filesystem::path(runtime) / name;
    spdlog::warn("XDG_RUNTIME_DIR is not a private folder of this user; not using it");
  }
  const char* temporary = std::getenv("TMPDIR");
  std::filesystem::path base = temporary && temporary[0] == '/' ? temporary : "/tmp";
  const std::filesystem::path folder = base / ("tev-runtime-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(SingleInstanceError::NoRuntimeFolder);
  }
  if (!is_private_folder(folder)) return fail(SingleInstanceError::NoRuntimeFolder);
  return folder / name;
}

std::vector<std::string> url_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> urls;
  for (const auto& argument : arguments) {
    if (argument.empty() || argument.front() == '-') continue;
    const auto parsed = parse_url(argument);
    // A one-letter "scheme" is a drive letter or a typo, not a link.
    if (parsed && parsed->scheme.size() > 1) urls.push_back(argument);
  }
  return urls;
}

std::optional<std::string> activation_token_from_environment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value && value[0] != '\0') return value;
  }
  return std::nullopt;
}

std::string encode_handover(const Handover& handover) {
  nlohmann::json message = nlohmann::json::object();
  message["urls"] = handover.urls;
  message["activationToken"] =
      handover.activation_token ? nlohmann::json(*handover.activation_token) : nlohmann::json();
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode_handover(std::string_view text) {
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  Handover handover;
  const auto urls = message.find("urls");
  if (urls == message.end() || !urls->is_array()) return std::nullopt;
  for (const auto& url : *urls) {
    if (!url.is_string()) return std::nullopt;
    handover.urls.push_back(url.get<std::string>());
  }
  const auto token = message.find("activationToken");
  if (token != message.end() && token->is_string())
    handover.activation_token = token->get<std::string>();
  return handover;
}

Result<std::unique_ptr<SingleInstanceServer>, SingleInstanceError> SingleInstanceServer::listen(
    const std::filesystem::path& path, OnHandover on_handover) {
  sockaddr_un address{};
  if (!make_address(path, address)) return fail(SingleInstanceError::Socket);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail(SingleInstanceError::Socket);
  if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE) return fail(SingleInstanceError::Socket);
    // A socket file nobody answers on is left over from a crashed instance.
    if (someone_listens(path)) return fail(SingleInstanceError::Socket);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
      return fail(SingleInstanceError::Socket);
    }
    ::unlink(path.c_str());
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return fail(SingleInstanceError::Socket);
    }
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.fd, 8) != 0) return fail(SingleInstanceError::Socket);
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return fail(SingleInstanceError::Socket);
  return std::unique_ptr<SingleInstanceServer>(
      new SingleInstanceServer(path, fd.release(), stop[0], stop[1], std::move(on_handover)));
}

SingleInstanceServer::SingleInstanceServer(std::filesystem::path path, int listen_fd, int stop_read,
                                           int stop_write, OnHandover on_handover)
    : path_(std::move(path)),
      listen_fd_(listen_fd),
      stop_read_(stop_read),
      stop_write_(stop_write),
      on_handover_(std::move(on_handover)),
      thread_([this](std::stop_token stop) { serve(stop); }) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

SingleInstanceServer::~SingleInstanceServer() {
  stop_listening();
  ::close(stop_read_);
  ::close(stop_write_);
}

void SingleInstanceServer::stop_listening() {
  if (!listening_) return;
  listening_ = false;
  thread_.request_stop();
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(stop_write_, &byte, 1);
  if (thread_.joinable()) thread_.join();
  ::unlink(path_.c_str());
  ::close(listen_fd_);
}

void SingleInstanceServer::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      spdlog::error("single instance: poll failed: {}", std::strerror(errno));
      return;
    }
    if (entries[1].revents != 0) return;
    if ((entries[0].revents & POLLIN) == 0) continue;
    Fd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.fd < 0) continue;
    serve_one(client.fd);
  }
}

void SingleInstanceServer::serve_one(int fd) {
  const auto uid = peer_uid(fd);
  if (!uid || *uid != ::getuid()) {
    spdlog::warn("single instance: refused a hand-over from another user");
    return;
  }
  const auto text = read_all(fd, kMaxHandoverBytes);
  if (text && text->empty()) return;  // a probe of a starting instance
  if (!text) {
    spdlog::warn("single instance: a hand-over was too long or too slow");
    return;
  }
  auto handover = decode_handover(*text);
  if (!handover) {
    spdlog::warn("single instance: an unreadable hand-over was ignored");
    return;
  }
  (void)write_all(fd, kAck);
  try {
    if (on_handover_) on_handover_(std::move(*handover));
  } catch (const std::exception& error) {
    spdlog::error("single instance: the hand-over handler failed: {}", error.what());
  }
}

Result<bool, SingleInstanceError> hand_over(const std::filesystem::path& path,
                                            const Handover& handover) {
  sockaddr_un address{};
  if (!make_address(path, address)) return fail(SingleInstanceError::Socket);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail(SingleInstanceError::Socket);
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return false;
    return fail(SingleInstanceError::Socket);
  }
  // Our URLs go only to an instance of our own user.
  const auto uid = peer_uid(fd.fd);
  if (!uid || *uid != ::getuid()) return fail(SingleInstanceError::HandoverFailed);
  if (!write_all(fd.fd, encode_handover(handover)))
    return fail(SingleInstanceError::HandoverFailed);
  ::shutdown(fd.fd, SHUT_WR);
  const auto answer = read_all(fd.fd, 16);
  if (!answer || *answer != kAck) return fail(SingleInstanceError::HandoverFailed);
  return true;
}

std::vector<std::string> with_instance_lock(std::vector<std::string> arguments, int lock) {
  arguments.push_back(std::string(kInstanceLockSwitch) + std::to_string(lock));
  return arguments;
}

int take_instance_lock(std::vector<std::string>& arguments) {
  int lock = -1;
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (!it->starts_with(kInstanceLockSwitch)) {
      ++it;
      continue;
    }
    const std::string_view number = std::string_view(*it).substr(kInstanceLockSwitch.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    if (error == std::errc() && end == number.data() + number.size() && fd > 2 &&
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
      lock = fd;
    }
    it = arguments.erase(it);
  }
  return lock;
}

std::filesystem::path single_instance_lock_path(const std::filesystem::path& socket) {
  return socket.string() + ".lock";
}

Result<std::unique_ptr<SingleInstanceServer>, SingleInstanceError> acquire_single_instance(
    const std::filesystem::path& path, const Handover& handover,
    SingleInstanceServer::OnHandover on_handover, std::chrono::milliseconds wait,
    int inherited_lock) {
  const std::filesystem::path lock_path = single_instance_lock_path(path);
  if (inherited_lock >= 0) {
    auto lock = std::make_shared<InstanceLock>(inherited_lock);
    if (holds_instance_lock(inherited_lock, lock_path)) {
      // Nobody else can have started while the lock was held: no hand-over to try.
      auto server = SingleInstanceServer::listen(path, std::move(on_handover));
      if (!server) return fail(server.error());
      (*server)->lock_ = std::move(lock);
      return server;
    }
    spdlog::warn("single instance: the lock handed to this launch is not the instance lock");
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // Whoever answers takes the links, with or without the lock.
    auto handed = hand_over(path, handover);
    if (!handed) return fail(handed.error());
    if (*handed) return std::unique_ptr<SingleInstanceServer>();
    // The lock's file stays; only holding it counts. Closed on exec, so a process this one
    // starts never keeps it.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0) return fail(SingleInstanceError::Socket);
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      auto server = SingleInstanceServer::listen(path, std::move(on_handover));
      if (!server) return fail(server.error());
      (*server)->lock_ = std::make_shared<InstanceLock>(lock.release());
      return server;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(SingleInstanceError::Socket);
    // An instance holds the lock but does not answer: it is about to listen, or it is ending.
    if (std::chrono::steady_clock::now() >= deadline) {
      spdlog::warn("single instance: an instance that does not answer is still running");
      return fail(SingleInstanceError::StillEnding);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tev::webview
