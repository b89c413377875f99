#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <stop_token>
#include <thread>

#include "platform/http/http.h"

namespace tev::http {
namespace {

TEST(HttpClient, OnlyHttpsUrlsAreSent) {
  ClientSettings settings;
  settings.user_agent = "TevDesktop/0.2.15";
  settings.timeout = std::chrono::seconds(2);
  auto client = create_client(settings);
  ASSERT_TRUE(client);
  // Port 9 on loopback answers nothing; a refused URL must fail before any connection attempt.
  for (const char* url : {"http://127.0.0.1:9/x", "ftp://127.0.0.1:9/x", "file:///etc/passwd",
                          "127.0.0.1:9/x", "", "https://"}) {
    SCOPED_TRACE(url);
    Request request;
    request.url = url;
    const auto answer = (*client)->send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpErrorKind::InvalidRequest);
  }
}

TEST(HttpClient, HeaderValuesWithLineBreaksAreRefused) {
  auto client = create_client({});
  ASSERT_TRUE(client);
  Request request;
  request.method = Method::Put;
  request.url = "https://127.0.0.1:9/x";
  request.headers = {{"Content-Type", "audio/mp4\r\nX-Evil: 1"}};
  request.body = "bytes";
  const auto answer = (*client)->send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrorKind::InvalidRequest);
}

// A server that takes the connection and never answers, as storage holding a PUT does: a stop
// ends the transfer (Cancelled), where it would otherwise wait out the whole time-out (Timeout).
TEST(HttpClient, AStopEndsATransferInFlightAndRefusesLaterOnes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  std::stop_source stop;
  ClientSettings settings;
  settings.timeout = std::chrono::seconds(600);
  settings.stop = stop.get_token();
  auto client = create_client(settings);
  ASSERT_TRUE(client);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/put";

  struct Case {
    const char* name;
    std::function<HttpErrorKind()> call;
  };
  const Case cases[] = {
      {"send",
       [&] {
         Request request;
         request.method = Method::Put;
         request.url = url;
         request.body = std::string(64 * 1024, 'a');
         const auto answer = (*client)->send(request);
         return answer ? HttpErrorKind::Internal : answer.error().kind;
       }},
      {"stream",
       [&] {
         Request request;
         request.url = url;
         const auto answer =
             (*client)->stream(request, StreamLimits{}, [](auto, auto) { return true; });
         return answer ? HttpErrorKind::Internal : answer.error().kind;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop = std::stop_source();
    settings.stop = stop.get_token();
    client = create_client(settings);
    ASSERT_TRUE(client);
    auto kind = std::async(std::launch::async, c.call);
    // The request is under way once its connection is taken.
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    stop.request_stop();
    EXPECT_EQ(kind.get(), HttpErrorKind::Cancelled);
    ::close(connection);
    // Once stopped, a request never leaves.
    EXPECT_EQ(c.call(), HttpErrorKind::Cancelled);
  }
  ::close(listener);
}

TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(reason_phrase(403), "Forbidden");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
}

}  // namespace
}  // namespace tev::http
