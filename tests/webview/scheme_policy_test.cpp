#include "platform/webview/scheme_policy.h"

#include <gtest/gtest.h>

namespace tev::webview {
namespace {

TEST(SchemePolicy, AppUrls) {
  struct Case {
    const char* url;
    bool app;
  };
  const Case cases[] = {
      {"tev://localhost/index.html", true},
      {"tev://localhost", true},
      {"TEV://localhost/dock.html", true},
      {"tev://localhost:8080/x?y#z", true},
      {"tev://localhost.evil/index.html", false},
      {"tev://evil/index.html", false},
      {"tev://user@localhost/index.html", false},
      {"tev:/localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"ipc://localhost/app_config", false},
      {"about:blank", false},
      {"", false},
      {"localhost/index.html", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_url(c.url), c.app) << c.url;
  }
}

TEST(SchemePolicy, AssetFallbacks) {
  const std::map<std::string, std::string> files = {{"/index.html", "main page"},
                                                    {"/dock.html", "dock page"},
                                                    {"/assets/a b.js", "spaced"},
                                                    {"/docs/index.html", "docs"}};
  const AssetLookup lookup = [&](std::string_view path) -> std::optional<Asset> {
    auto found = files.find(std::string(path));
    if (found == files.end()) return std::nullopt;
    return Asset{found->second, "text/html", {}};
  };
  struct Case {
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"/", "main page"},          {"", "main page"},
      {"/settings", "main page"},  {"/meetings/abc", "main page"},
      {"/dock.html", "dock page"}, {"/dock", "dock page"},
      {"/docs", "docs"},           {"/assets/a%20b.js", "spaced"},
      {"/%zz", "main page"},       {"/..%2f..%2fetc/passwd", "main page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto asset = resolve_asset(c.path, lookup);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->bytes, c.body);
  }
  const AssetLookup empty = [](std::string_view) -> std::optional<Asset> { return std::nullopt; };
  EXPECT_FALSE(resolve_asset("/index.html", empty));
}

TEST(SchemePolicy, IpcRequestsNeedOriginHostMarkerAndPost) {
  const std::map<std::string, std::string> good = {
      {"origin", "tev://localhost"}, {"x-tev-invoke", "1"}, {"x-tev-file-name", "a.txt"}};
  const auto command = ipc_command("POST", "ipc://localhost/save_file", good);
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, "save_file");
  const auto encoded = ipc_command("POST", "ipc://localhost/plugin%3Aevent%7Clisten", good);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, "plugin:event|listen");

  struct Case {
    const char* name;
    std::string method;
    std::string uri;
    std::map<std::string, std::string> headers;
    IpcRefusal refusal;
  };
  const Case cases[] = {
      {"other host", "POST", "ipc://evil/save_file", good, IpcRefusal::WrongHost},
      {"user info", "POST", "ipc://a@localhost/save_file", good, IpcRefusal::WrongHost},
      {"no origin",
       "POST",
       "ipc://localhost/save_file",
       {{"x-tev-invoke", "1"}},
       IpcRefusal::WrongOrigin},
      {"opaque origin",
       "POST",
       "ipc://localhost/save_file",
       {{"origin", "null"}, {"x-tev-invoke", "1"}},
       IpcRefusal::WrongOrigin},
      {"foreign origin",
       "POST",
       "ipc://localhost/save_file",
       {{"origin", "https://evil.example"}, {"x-tev-invoke", "1"}},
       IpcRefusal::WrongOrigin},
      {"no marker",
       "POST",
       "ipc://localhost/save_file",
       {{"origin", "tev://localhost"}},
       IpcRefusal::MissingMarker},
      {"GET", "GET", "ipc://localhost/save_file", good, IpcRefusal::WrongMethod},
      {"no command", "POST", "ipc://localhost/", good, IpcRefusal::BadCommand},
      {"nested path", "POST", "ipc://localhost/a/b", good, IpcRefusal::BadCommand},
      {"NUL in command", "POST", "ipc://localhost/a%00b", good, IpcRefusal::BadCommand},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = ipc_command(c.method, c.uri, c.headers);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.refusal);
  }
}

}  // namespace
}  // namespace tev::webview
