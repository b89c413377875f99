#include "context/application_context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace tev_desktop_lib::context {
namespace {

std::vector<unsigned char> base64_decode(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(size);
  return out;
}

TEST(ApplicationContext, MainWindowOpensCentredWithAMinimumAndNoMaximum) {
  const auto& context = application_context();
  ASSERT_EQ(context.windows.size(), 1u);
  const MainWindowConfig* main = context.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(context.window("dock"), nullptr) << "the dock is created at run time";
  EXPECT_FALSE(main->create);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 1280);
  EXPECT_EQ(main->height, 820);
  EXPECT_EQ(main->min_width, 960);
  EXPECT_EQ(main->min_height, 600);
  EXPECT_FALSE(main->max_width.has_value());
  EXPECT_FALSE(main->max_height.has_value());
  EXPECT_TRUE(main->center);
  EXPECT_FALSE(main->x.has_value());
  EXPECT_TRUE(main->hidden_title);
  EXPECT_EQ(main->traffic_light_position.x, 19);
  EXPECT_EQ(main->traffic_light_position.y, 24);
  EXPECT_FALSE(main->drag_drop_enabled) << "dropped files reach the page as web drops";
}

TEST(ApplicationContext, PluginsNameOnlyTheAppSchemeAndAValidUpdateKey) {
  const auto& context = application_context();
  EXPECT_EQ(context.plugins.dump(),
            "{\"deep-link\":{\"desktop\":{\"schemes\":[\"tevlumen\"]}},\"updater\":{\"endpoints\":"
            "[\"https://tevlumen.ai/downloads/mac/latest.json\"],\"pubkey\":\"" +
                std::string(kUpdaterPublicKey) + "\"}}");
  // The key is a minisign public-key file: a comment line and a key line, each ending in "\n";
  // the key line is Base64 of "Ed", an 8-byte key id and a 32-byte Ed25519 key.
  ASSERT_EQ(kUpdaterPublicKey.size(), 152u);
  const auto file = base64_decode(kUpdaterPublicKey);
  const std::string text(file.begin(), file.end());
  ASSERT_TRUE(text.starts_with("untrusted comment: "));
  const std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  ASSERT_TRUE(text.ends_with("\n"));
  const auto key = base64_decode(text.substr(first_end + 1, text.size() - first_end - 2));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
}

TEST(ApplicationContext, IdentityAndIconAreTheBuiltInValues) {
  const auto& context = application_context();
  EXPECT_EQ(context.identifier, "ai.tevlumen.desktop");
  EXPECT_EQ(context.product_name, "Tev");
  EXPECT_EQ(context.version, "0.2.15");
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 2u);
  EXPECT_EQ(context.package.version.patch, 15u);
  EXPECT_EQ(context.capabilities, (std::vector<std::string>{"main", "dock"}));
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(context.assets, &embedded_assets());
  EXPECT_EQ(api_origin(), "https://api.tevlumen.ai");
  // The same record every time.
  EXPECT_EQ(build_context(embedded_assets()).plugins, context.plugins);
}

#ifndef NDEBUG
TEST(ApplicationContext, ADevelopmentBuildKnowsTheDevelopmentServer) {
  const auto& context = application_context();
  EXPECT_EQ(context.dev_url, "http://localhost:5173/");
  ASSERT_EQ(context.dev_csp.size(), context.csp.size());
  for (std::size_t i = 0; i < context.csp.size(); ++i) {
    SCOPED_TRACE(context.csp[i].first);
    EXPECT_EQ(context.dev_csp[i].first, context.csp[i].first);
    if (context.csp[i].first == "connect-src") {
      EXPECT_NE(context.dev_csp[i].second.find("ws://localhost:5173"), std::string::npos);
    } else {
      EXPECT_EQ(context.dev_csp[i].second, context.csp[i].second);
    }
  }
}
#else
// A packaged build has no development server or policy to fall back on.
template <class T>
concept HasDevelopmentSettings = requires(T t) {
  t.dev_url;
};
static_assert(!HasDevelopmentSettings<ApplicationContext>);
#endif

}  // namespace
}  // namespace tev_desktop_lib::context
