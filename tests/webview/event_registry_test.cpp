#include "platform/webview/event_registry.h"

#include <gtest/gtest.h>

namespace tev::webview {
namespace {

TEST(EventRegistry, DeliversToListenersOfTheEventInOrderAndPerTarget) {
  EventRegistry registry;
  const auto main_state = registry.listen("main", "recorder://state", 7);
  const auto dock_state = registry.listen("dock", "recorder://state", 3);
  registry.listen("main", "recorder://tick", 9);

  auto all = registry.deliveries("recorder://state", {{"state", "idle"}});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].label, "main");
  EXPECT_EQ(all[0].script,
            "window.__TEV_BRIDGE__.runCallback(7, {\"event\":\"recorder://state\",\"id\":" +
                std::to_string(main_state) + ",\"payload\":{\"state\":\"idle\"}});");
  EXPECT_EQ(all[1].label, "dock");

  auto to_dock = registry.deliveries("recorder://state", true, "dock");
  ASSERT_EQ(to_dock.size(), 1u);
  EXPECT_NE(to_dock[0].script.find("\"id\":" + std::to_string(dock_state)), std::string::npos);

  EXPECT_TRUE(registry.deliveries("dock://expanded", true).empty());
  EXPECT_TRUE(registry.deliveries("recorder://state", true, "other").empty());
}

// A fixed structure reaches the page with its keys in the order the sender wrote them, nested
// objects too; the page may read them in that order.
TEST(EventRegistry, PayloadsKeepTheirKeyOrder) {
  EventRegistry registry;
  registry.listen("main", "recorder://state", 7);
  nlohmann::ordered_json inner = nlohmann::ordered_json::object();
  inner["z"] = 1;
  inner["a"] = 2;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["state"] = "recording";
  payload["sessionId"] = "s";
  payload["elapsedSeconds"] = 1.5;
  payload["detail"] = inner;
  const auto deliveries = registry.deliveries("recorder://state", payload);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_NE(deliveries[0].script.find(
                R"("payload":{"state":"recording","sessionId":"s","elapsedSeconds":1.5,)"
                R"("detail":{"z":1,"a":2}}})"),
            std::string::npos)
      << deliveries[0].script;
}

TEST(EventRegistry, UnlistenNeedsTheSameWindowEventAndId) {
  EventRegistry registry;
  const auto id = registry.listen("main", "app://navigate", 1);
  EXPECT_FALSE(registry.unlisten("dock", "app://navigate", id));
  EXPECT_FALSE(registry.unlisten("main", "app://other", id));
  EXPECT_EQ(registry.deliveries("app://navigate", "/record").size(), 1u);
  EXPECT_TRUE(registry.unlisten("main", "app://navigate", id));
  EXPECT_FALSE(registry.unlisten("main", "app://navigate", id));
  EXPECT_TRUE(registry.deliveries("app://navigate", "/record").empty());
}

TEST(EventRegistry, AReloadedPageLosesItsListenersOnly) {
  EventRegistry registry;
  registry.listen("main", "upload://done", 1);
  registry.listen("dock", "upload://done", 2);
  registry.forget_window("main");
  auto left = registry.deliveries("upload://done", nullptr);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].label, "dock");
}

TEST(EventRegistry, PayloadTextCannotBreakOutOfTheScript) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"quote and call", "\"); alert(1); (\""},
      {"line separators", "a\u2028b\u2029c"},
      {"script end tag", "</script><script>alert(1)</script>"},
      {"invalid utf-8", std::string("bad \xff\xfe bytes")},
      {"backslash and newline", "x\\\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = callback_script(5, nlohmann::json{{"payload", c.text}});
    // ASCII only, one statement: the argument is a JSON text that parses back to an object.
    for (char ch : script) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
    const std::string prefix = "window.__TEV_BRIDGE__.runCallback(5, ";
    ASSERT_EQ(script.rfind(prefix, 0), 0u);
    ASSERT_EQ(script.substr(script.size() - 2), ");");
    const auto argument = nlohmann::json::parse(
        script.substr(prefix.size(), script.size() - prefix.size() - 2), nullptr, false);
    ASSERT_FALSE(argument.is_discarded());
    EXPECT_TRUE(argument["payload"].is_string());
  }
}

TEST(EventRegistry, EventNames) {
  for (const char* good : {"recorder://state", "deeplink://integrations-callback", "a_b:c"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "a b", "x');alert(1)//", "é"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
  EXPECT_FALSE(is_valid_event_name(std::string(257, 'a')));
}

}  // namespace
}  // namespace tev::webview
