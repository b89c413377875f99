#include <gtest/gtest.h>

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

TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(reason_phrase(403), "Forbidden");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
}

}  // namespace
}  // namespace tev::http
