#include "platform/webview/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/result.h"

namespace tev::webview {
namespace {

// A running driver process whose standard output the test reads line by line.
class Driver {
 public:
  // `passed`: a descriptor of this process the driver keeps open, as a launcher passes one.
  Driver(const std::filesystem::path& socket, std::vector<std::string> arguments,
         std::vector<std::string> environment = {}, int passed = -1) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (passed >= 0) ::fcntl(passed, F_SETFD, 0);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
      std::vector<std::string> all = {SINGLE_INSTANCE_DRIVER, socket.string()};
      all.insert(all.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
  }
  ~Driver() {
    if (out_) std::fclose(out_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string line() {
    char buffer[4096];
    if (!std::fgets(buffer, sizeof buffer, out_)) return "";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool waited_ = false;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tev-si-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    socket_ = folder_ / single_instance_socket_name("ai.tevlumen.desktop");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  std::filesystem::path socket_;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsLinksToTheFirstAndEnds) {
  Driver first(socket_, {});
  ASSERT_EQ(first.line(), "primary");

  Driver second(socket_,
                {"--flag", "tevlumen://auth/callback?code=1", "/home/file.txt", "c:x",
                 "https://example.com/a"},
                {"XDG_ACTIVATION_TOKEN=token-1"});
  EXPECT_EQ(second.line(), "secondary");
  EXPECT_EQ(second.wait(), 0);

  EXPECT_EQ(
      first.line(),
      R"({"activationToken":"token-1","urls":["tevlumen://auth/callback?code=1","https://example.com/a"]})");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_)) << "the first instance removes its socket";
}

TEST_F(SingleInstanceTest, AStaleSocketFromACrashedInstanceIsReplaced) {
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  Driver first(socket_, {});
  ASSERT_EQ(first.line(), "primary");
  Driver second(socket_, {"tevlumen://x"});
  EXPECT_EQ(second.line(), "secondary");
  EXPECT_EQ(first.line(), R"({"activationToken":null,"urls":["tevlumen://x"]})");
}

// An instance that is ending has stopped answering but still runs: a launch then neither hands
// its links to it nor starts beside it, but starts once it has ended; one that does not end in
// time is given up on.
TEST_F(SingleInstanceTest, ALaunchWhileAnInstanceEndsStartsOnceItHasEnded) {
  std::atomic<int> handovers_to_leaving{0};
  auto leaving = acquire_single_instance(socket_, {}, [&](Handover) { ++handovers_to_leaving; });
  ASSERT_TRUE(leaving);
  ASSERT_TRUE(*leaving);
  std::shared_ptr<InstanceLock> process_holds = (*leaving)->instance_lock();
  ASSERT_TRUE(process_holds);
  (*leaving)->stop_listening();
  EXPECT_FALSE(std::filesystem::exists(socket_));
  // The server goes with the shell, before the process's own exit handlers have run: the
  // process still holds the lock.
  leaving->reset();

  auto refused = acquire_single_instance(
      socket_, Handover{{"tevlumen://x"}, std::nullopt}, [](Handover) {},
      std::chrono::milliseconds(100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SingleInstanceError::StillEnding);

  std::atomic<bool> ended{false};
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ended = true;
    process_holds.reset();
  });
  auto next =
      acquire_single_instance(socket_, Handover{{"tevlumen://x"}, std::nullopt}, [](Handover) {});
  ending.join();
  ASSERT_TRUE(next);
  ASSERT_TRUE(*next) << "the launch became the running instance";
  EXPECT_TRUE(ended);
  EXPECT_EQ(handovers_to_leaving, 0);
  EXPECT_TRUE(std::filesystem::exists(socket_));

  // And it answers the launch after it.
  Driver later(socket_, {"tevlumen://y"});
  EXPECT_EQ(later.line(), "secondary");
}

// A process that launches Tev again (a restart into an update, a watched first start) stops
// listening but keeps the lock and hands it to the launch: a launch meanwhile does not start
// beside them but waits, and hands over to the launched instance once it listens.
TEST_F(SingleInstanceTest, AHandedOnLockKeepsEveryOtherLaunchOutUntilTheLaunchedOneListens) {
  auto first = acquire_single_instance(socket_, {}, [](Handover) {});
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  std::shared_ptr<InstanceLock> kept = (*first)->instance_lock();
  ASSERT_TRUE(kept);
  first->reset();
  EXPECT_FALSE(std::filesystem::exists(socket_));

  // A double click: the second launch comes while nobody listens.
  Driver double_click(socket_, {"tevlumen://second"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Driver launched(socket_, with_instance_lock({}, kept->fd()), {}, kept->fd());
  ASSERT_EQ(launched.line(), "primary");
  // The launcher's end does not free the lock: the launched instance holds it too.
  kept.reset();
  EXPECT_EQ(double_click.line(), "secondary");
  EXPECT_EQ(double_click.wait(), 0);
  EXPECT_EQ(launched.line(), R"({"activationToken":null,"urls":["tevlumen://second"]})");
  EXPECT_EQ(launched.wait(), 0);
}

// A descriptor that does not hold the instance lock counts for nothing: the launch goes through
// the lock as any other.
TEST_F(SingleInstanceTest, ADescriptorThatIsNotTheInstanceLockIsIgnored) {
  auto running = acquire_single_instance(socket_, {}, [](Handover) {});
  ASSERT_TRUE(running);
  ASSERT_TRUE(*running);
  const std::filesystem::path other = folder_ / "other.lock";
  const int fd = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  Driver launched(socket_, with_instance_lock({"tevlumen://x"}, fd), {}, fd);
  ::close(fd);
  EXPECT_NE(launched.line().find("is not the instance lock"), std::string::npos);
  EXPECT_EQ(launched.line(), "secondary");
  EXPECT_EQ(launched.wait(), 0);
}

TEST(InstanceLockSwitch, OnlyAnOpenDescriptorIsTaken) {
  for (const std::string value : {"", "x", "-1", "1", "999999", "7z"}) {
    SCOPED_TRACE(value);
    std::vector<std::string> arguments{"--automation", std::string(kInstanceLockSwitch) + value};
    EXPECT_EQ(take_instance_lock(arguments), -1);
    EXPECT_EQ(arguments, std::vector<std::string>{"--automation"});
  }
}

TEST_F(SingleInstanceTest, AFileInTheWayIsNotDeleted) {
  {
    std::FILE* f = std::fopen(socket_.c_str(), "w");
    std::fclose(f);
  }
  auto server = SingleInstanceServer::listen(socket_, [](Handover) {});
  EXPECT_FALSE(server);
  EXPECT_TRUE(std::filesystem::is_regular_file(socket_));
}

// The first id of this user's subordinate range (/etc/subuid), which newuidmap lets the user
// give to a process of its own in a user namespace: an id that is not the user's.
std::optional<uid_t> subordinate_uid() {
  const passwd* entry = ::getpwuid(::getuid());
  std::ifstream ranges("/etc/subuid");
  std::string line;
  while (std::getline(ranges, line)) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string owner = line.substr(0, first);
    if (owner != std::to_string(::getuid()) && !(entry && owner == entry->pw_name)) continue;
    const unsigned long start = std::strtoul(line.c_str() + first + 1, nullptr, 10);
    const unsigned long count = std::strtoul(line.c_str() + second + 1, nullptr, 10);
    if (count >= 1 && start != ::getuid()) return static_cast<uid_t>(start);
  }
  return std::nullopt;
}

// Speaks the hand-over protocol directly on `socket`, so that only the listener's own check can
// refuse it, and ends the process: 0 when the hand-over was refused.
[[noreturn]] void hand_over_directly_and_exit(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
  const std::string message = encode_handover(Handover{{"tevlumen://evil"}, std::nullopt});
  // The listener may already have hung up; a failed send is a refusal too.
  if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) ::_exit(0);
  ::shutdown(fd, SHUT_WR);
  char answer[8];
  // The hand-over must not be acknowledged.
  ::_exit(::read(fd, answer, sizeof answer) > 0 ? 1 : 0);
}

// Starts a process of another user that tries a hand-over on `socket`. Root becomes nobody;
// anyone else enters a user namespace of its own where newuidmap gives it an id of the user's
// subordinate range, a user the kernel tells apart from the caller. Answers the child's pid, or
// the reason no other user is at hand.
tev::Result<pid_t, std::string> start_other_user(const std::filesystem::path& socket) {
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(10);
      }
      hand_over_directly_and_exit(socket);
    }
    return child;
  }
  const auto other = subordinate_uid();
  if (!other) return tev::fail(std::string("no subordinate ids for this user in /etc/subuid"));
  if (::access("/usr/bin/newuidmap", X_OK) != 0) {
    return tev::fail(std::string("newuidmap is missing (package uidmap)"));
  }
  int entered[2];
  int mapped[2];
  if (::pipe(entered) != 0 || ::pipe(mapped) != 0) return tev::fail(std::string("pipe"));
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(entered[0]);
    ::close(mapped[1]);
    char byte = 0;
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(20);
    if (::write(entered[1], &byte, 1) != 1) ::_exit(21);
    if (::read(mapped[0], &byte, 1) != 1 || byte != 'm') ::_exit(22);
    // Inside, id 1 is the subordinate id; the namespace's creator may take it.
    if (::setresuid(1, 1, 1) != 0) ::_exit(23);
    hand_over_directly_and_exit(socket);
  }
  ::close(entered[1]);
  ::close(mapped[0]);
  char byte = 0;
  const bool in_namespace = ::read(entered[0], &byte, 1) == 1;
  const std::string command = "/usr/bin/newuidmap " + std::to_string(child) + " 0 " +
                              std::to_string(::getuid()) + " 1 1 " + std::to_string(*other) + " 1";
  const bool ok = in_namespace && std::system(command.c_str()) == 0;
  byte = ok ? 'm' : 'x';
  (void)!::write(mapped[1], &byte, 1);
  ::close(entered[0]);
  ::close(mapped[1]);
  if (!ok) {
    ::waitpid(child, nullptr, 0);
    return tev::fail(std::string("newuidmap could not map the subordinate id"));
  }
  return child;
}

TEST_F(SingleInstanceTest, AHandoverFromAnotherUserIsRefused) {
  std::atomic<int> handovers{0};
  auto server = SingleInstanceServer::listen(socket_, [&](Handover) { ++handovers; });
  ASSERT_TRUE(server);
  // Let anyone reach the socket so that only the peer check stands in the way.
  ::chmod(folder_.c_str(), 0755);
  ::chmod(socket_.c_str(), 0666);
  const auto child = start_other_user(socket_);
  if (!child) GTEST_SKIP() << "no other user to connect as: " << child.error();
  int status = 0;
  ::waitpid(*child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(handovers.load(), 0);

  // Our own user is still served.
  auto own = hand_over(socket_, Handover{{"tevlumen://ok"}, std::nullopt});
  ASSERT_TRUE(own);
  EXPECT_TRUE(*own);
  for (int i = 0; i < 200 && handovers.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(handovers.load(), 1);
}

TEST_F(SingleInstanceTest, RuntimeFolderMustBePrivate) {
  const std::filesystem::path runtime = folder_ / "runtime";
  std::filesystem::create_directory(runtime);
  ::setenv("TMPDIR", folder_.c_str(), 1);

  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto path = single_instance_socket_path("ai.tevlumen.desktop");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, runtime / "ai_tevlumen_desktop_si.sock");

  ::chmod(runtime.c_str(), 0755);
  path = single_instance_socket_path("ai.tevlumen.desktop");
  ASSERT_TRUE(path);
  const auto fallback = folder_ / ("tev-runtime-" + std::to_string(::getuid()));
  EXPECT_EQ(*path, fallback / "ai_tevlumen_desktop_si.sock");
  struct stat info {};
  ASSERT_EQ(::stat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A fallback folder that someone else could enter is not used.
  ::chmod(fallback.c_str(), 0777);
  EXPECT_FALSE(single_instance_socket_path("ai.tevlumen.desktop"));
}

TEST(SingleInstanceMessages, UnreadableHandoversAreRejected) {
  for (const char* bad : {"", "{", "[]", R"({"urls": "x"})", R"({"urls": [1]})", "null"}) {
    EXPECT_FALSE(decode_handover(bad)) << bad;
  }
  const auto good = decode_handover(R"({"urls": ["a:b"], "activationToken": 5})");
  ASSERT_TRUE(good);
  EXPECT_FALSE(good->activation_token);
}

}  // namespace
}  // namespace tev::webview
