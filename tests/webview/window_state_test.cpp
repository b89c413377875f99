#include "platform/webview/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace tev::webview {
namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tev-window-state-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    file_ = folder_ / "app" / kWindowStateFile;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void write(const std::string& text) {
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_) << text;
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

TEST_F(WindowStateTest, SavesAtomicallyAndReadsBack) {
  WindowStates states;
  states["main"] = WindowGeometry{1400, 900, 10, -20, true, false, false};
  states["dock"] = WindowGeometry{300, 80, std::nullopt, std::nullopt, false, true, true};
  ASSERT_TRUE(save_window_states(file_, states));
  EXPECT_EQ(load_window_states(file_), states);
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  states.erase("dock");
  ASSERT_TRUE(save_window_states(file_, states));
  EXPECT_EQ(load_window_states(file_), states);
}

TEST_F(WindowStateTest, BadContentReadsAsNothingKept) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t windows;
  };
  const Case cases[] = {
      {"not json", "{main", 0},
      {"not an object", "[1,2]", 0},
      {"entry not an object", R"({"main": 5})", 0},
      {"no size", R"({"main": {"x": 1, "y": 2}})", 0},
      {"zero size", R"({"main": {"width": 0, "height": 10}})", 0},
      {"absurd size", R"({"main": {"width": 1e12, "height": 10}})", 0},
      {"one good one bad", R"({"main": {"width": 10, "height": 10}, "dock": {"width": "a"}})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(load_window_states(file_).size(), c.windows);
  }
  std::filesystem::remove(file_);
  EXPECT_TRUE(load_window_states(file_).empty());
}

TEST_F(WindowStateTest, HalfAPositionIsNoPosition) {
  write(R"({"main": {"width": 800, "height": 600, "x": 5}})");
  const auto states = load_window_states(file_);
  ASSERT_EQ(states.count("main"), 1u);
  EXPECT_FALSE(states.at("main").x);
  EXPECT_FALSE(states.at("main").y);
}

TEST_F(WindowStateTest, AFailedSaveKeepsTheOldFile) {
  WindowStates states;
  states["main"] = WindowGeometry{800, 600, std::nullopt, std::nullopt, false, true, false};
  ASSERT_TRUE(save_window_states(file_, states));
  // A folder in the way of the temporary file makes the write fail.
  std::filesystem::create_directory(file_.string() + ".tmp");
  std::filesystem::create_directory(file_.string() + ".tmp/x");
  states["main"].width = 1000;
  EXPECT_FALSE(save_window_states(file_, states));
  EXPECT_EQ(load_window_states(file_).at("main").width, 800);
}

}  // namespace
}  // namespace tev::webview
