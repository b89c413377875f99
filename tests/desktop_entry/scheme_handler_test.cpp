// The desktop entry, installed in the private data folder of scripts/test-env, is what the
// desktop finds for the program's own link scheme, with the link as one argument.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, HandlesTheLinkScheme) {
  const char* env_dir = std::getenv("TEV_TEST_ENV_DIR");
  if (!env_dir) GTEST_SKIP() << "needs scripts/test-env";
  // A data folder of this process's own, holding nothing but the entry.
  const fs::path data = fs::path(env_dir) / ("desktop-entry-" + std::to_string(getpid()));
  const fs::path apps = data / "applications";
  fs::create_directories(apps);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The desktop ignores an entry whose program is not on the search path.
  const std::string path = std::string(TEV_BINARY_DIR) + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  fs::copy_file(TEV_DESKTOP_ENTRY, apps / "ai.tevlumen.desktop.desktop",
                fs::copy_options::overwrite_existing);

  // As an installation does: the folder's cache of which entry takes which types.
  const gchar* update[] = {TEV_UPDATE_DESKTOP_DATABASE, apps.c_str(), nullptr};
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(update), nullptr, G_SPAWN_DEFAULT, nullptr,
                           nullptr, nullptr, nullptr, &status, nullptr));
  ASSERT_EQ(status, 0);

  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("tevlumen");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "ai.tevlumen.desktop.desktop");
  EXPECT_STREQ(g_app_info_get_commandline(handler), "tev %u");
  EXPECT_TRUE(g_app_info_supports_uris(handler));
  g_object_unref(handler);
}

}  // namespace
