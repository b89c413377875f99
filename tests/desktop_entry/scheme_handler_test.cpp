// The desktop entry, installed in the private data folder of scripts/test-env, is what the
// desktop finds for the program's own link scheme, with the link as one argument.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, HandlesTheLinkScheme) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (!std::getenv("TEV_TEST_ENV_DIR") || !data_home) GTEST_SKIP() << "needs scripts/test-env";
  const fs::path apps = fs::path(data_home) / "applications";
  fs::create_directories(apps);
  fs::copy_file(TEV_DESKTOP_ENTRY, apps / "ai.tevlumen.desktop.desktop",
                fs::copy_options::overwrite_existing);

  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("tevlumen");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "ai.tevlumen.desktop.desktop");
  EXPECT_STREQ(g_app_info_get_commandline(handler), "tev %u");
  EXPECT_TRUE(g_app_info_supports_uris(handler));
  g_object_unref(handler);
}

}  // namespace
