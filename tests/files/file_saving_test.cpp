#include "files/file_saving.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace tev_desktop_lib::files {
namespace {

TEST(FileName, Sanitize) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"notes.md", "notes.md"},
      {"a/b:c\\d", "a-b-c-d"},
      {"...hidden", "hidden"},
      {" . .x", ".x"},  // trim, drop leading dots, trim again: the second dot stays
      {"....", "Download"},
      {"  \t ", "Download"},
      {"  two  words  ", "two  words"},
      {"tab\there", "tabhere"},
      {"bell\x07\x7F", "bell"},
      {"c1\xC2\x85\xC2\x9F", "c1"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(150, 'x') + std::string(100, '\xE2'), std::string(150, 'x') +
                                                             [] {
                                                               std::string s;
                                                               for (int i = 0; i < 50; ++i)
                                                                 s += "\xEF\xBF\xBD";
                                                               return s;
                                                             }()},
      {"caf\xC3\xA9 \xF0\x9F\x8E\x99", "caf\xC3\xA9 \xF0\x9F\x8E\x99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_file_name(c.name), c.expected);
  }
}

TEST(FileName, SuggestedFromHeader) {
  struct Case {
    std::optional<std::string_view> header;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "Download"},
      {"Meeting%20notes.pdf", "Meeting notes.pdf"},
      {"a%2Fb.txt", "a-b.txt"},
      {"caf%C3%A9.txt", "caf\xC3\xA9.txt"},
      {"bad%FF.txt", "bad\xEF\xBF\xBD.txt"},
      {"100%.txt", "100%.txt"},
      {"%zz", "%zz"},
      {"with\ttab", "withtab"},
      {"caf\xC3\xA9.txt", "Download"},  // raw non-ASCII bytes are not a valid header value
      {"line\nbreak", "Download"},
      {"%2E%2E%2Fetc", "-etc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("<absent>"));
    EXPECT_EQ(suggested_file_name(c.header), c.expected);
  }
}

class ScriptedDialog : public SaveDialog {
 public:
  SaveChoice answer;
  std::optional<std::string> asked;
  SaveChoice choose(std::string_view suggested) override {
    asked = std::string(suggested);
    return answer;
  }
};

class RecordingRevealer : public FileRevealer {
 public:
  std::vector<std::filesystem::path> revealed;
  void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
};

class SaveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/tev-save-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_),
                                                  std::filesystem::directory_iterator()));
  }
  std::filesystem::path folder_;
  ScriptedDialog dialog_;
  RecordingRevealer revealer_;
};

TEST_F(SaveFile, BodyBoundsAreCheckedBeforeAnyDialog) {
  EXPECT_TRUE(acceptable_body(true, kMaxSaveBytes));
  EXPECT_TRUE(acceptable_body(true, 1));
  EXPECT_FALSE(acceptable_body(true, kMaxSaveBytes + 1));
  EXPECT_FALSE(acceptable_body(true, 0));
  EXPECT_FALSE(acceptable_body(false, 10));  // JSON arguments instead of raw bytes

  for (const SaveRequest& request : {SaveRequest{true, "", "a"}, SaveRequest{false, "{}", "a"}}) {
    const auto saved = save_file(request, dialog_, revealer_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(save_error_text(saved.error()), "invalid");
  }
  EXPECT_FALSE(dialog_.asked);
}

TEST_F(SaveFile, SavesReplacesAndReveals) {
  const std::filesystem::path target = folder_ / "notes.md";
  std::ofstream(target) << "an older and longer content";
  dialog_.answer.local_path = target;
  const auto saved = save_file({true, "# Notes", "notes.md"}, dialog_, revealer_);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_EQ(dialog_.asked, "notes.md");
  EXPECT_EQ(read(target), "# Notes");
  EXPECT_EQ(revealer_.revealed, (std::vector{target}));
  EXPECT_EQ(entries(), 1u);  // no temporary left beside it
}

TEST_F(SaveFile, CancelAndNonLocalPlaces) {
  dialog_.answer.cancelled = true;
  auto saved = save_file({true, "x", std::nullopt}, dialog_, revealer_);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);
  EXPECT_EQ(dialog_.asked, "Download");

  dialog_.answer = SaveChoice{};  // a place with no local path, such as a remote location
  saved = save_file({true, "x", "a"}, dialog_, revealer_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), SaveError::Invalid);
  EXPECT_TRUE(revealer_.revealed.empty());
}

TEST_F(SaveFile, WriteFailureLeavesNoHalfFile) {
  // A folder in the chosen place cannot be replaced by a file (this holds for root too).
  const std::filesystem::path target = folder_ / "taken";
  std::filesystem::create_directory(target);
  std::ofstream(target / "inside.txt") << "before";
  dialog_.answer.local_path = target;
  auto saved = save_file({true, "after", "taken"}, dialog_, revealer_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(save_error_text(saved.error()), "write");
  EXPECT_EQ(read(target / "inside.txt"), "before");
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(revealer_.revealed.empty());

  dialog_.answer.local_path = folder_ / "missing-folder" / "x.txt";
  saved = save_file({true, "after", "x"}, dialog_, revealer_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), SaveError::Write);
}

// The saved file is what the chosen place names, whatever its name and whatever stands there.
TEST_F(SaveFile, TheChosenPlaceKeepsWhatItIs) {
  std::string long_name;  // 85 three-byte characters: 255 bytes, the longest name there is
  for (int i = 0; i < 85; ++i) long_name += "日";
  const std::filesystem::path elsewhere = folder_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);

  struct Case {
    const char* name;
    std::function<std::filesystem::path()> prepare;  // answers the chosen path
    std::filesystem::path holder;                    // the file that must hold the bytes
    bool saved;
  };
  const Case cases[] = {
      {"a new file with the longest non-Latin name", [&] { return folder_ / long_name; },
       folder_ / long_name, true},
      {"an existing file with the longest non-Latin name",
       [&] {
         std::ofstream(folder_ / long_name) << "older";
         return folder_ / long_name;
       },
       folder_ / long_name, true},
      {"a link to a file in another folder",
       [&] {
         std::ofstream(elsewhere / "real.md") << "older";
         std::filesystem::create_symlink(elsewhere / "real.md", folder_ / "link.md");
         return folder_ / "link.md";
       },
       elsewhere / "real.md", true},
      {"a relative link to a link",
       [&] {
         std::ofstream(elsewhere / "second.md") << "older";
         std::filesystem::create_symlink("elsewhere/second.md", folder_ / "first-hop.md");
         std::filesystem::create_symlink("first-hop.md", folder_ / "chain.md");
         return folder_ / "chain.md";
       },
       elsewhere / "second.md", true},
      {"a link to nowhere creates what it names",
       [&] {
         std::filesystem::create_symlink(elsewhere / "new.md", folder_ / "dangling.md");
         return folder_ / "dangling.md";
       },
       elsewhere / "new.md", true},
      {"a read-only file",
       [&] {
         std::ofstream(folder_ / "locked.md") << "older";
         std::filesystem::permissions(
             folder_ / "locked.md",
             std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
         return folder_ / "locked.md";
       },
       folder_ / "locked.md", false},
      {"a loop of links",
       [&] {
         std::filesystem::create_symlink("loop-b", folder_ / "loop-a");
         std::filesystem::create_symlink("loop-a", folder_ / "loop-b");
         return folder_ / "loop-a";
       },
       folder_ / "loop-a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(elsewhere);
    const std::filesystem::path chosen = c.prepare();
    const bool was_link = std::filesystem::is_symlink(std::filesystem::symlink_status(chosen));
    std::error_code no_file;
    const std::string before = std::filesystem::exists(c.holder, no_file) ? read(c.holder) : "";

    auto written = write_file_replacing(chosen, "# Notes");

    EXPECT_EQ(written.has_value(), c.saved);
    EXPECT_EQ(std::filesystem::is_symlink(std::filesystem::symlink_status(chosen)), was_link);
    if (c.saved) {
      EXPECT_EQ(read(c.holder), "# Notes");
      EXPECT_EQ(read(chosen), "# Notes");
    } else if (!before.empty()) {
      EXPECT_EQ(read(c.holder), before);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
      EXPECT_NE(entry.path().extension(), ".part") << "a temporary left behind";
    }
  }
}

TEST_F(SaveFile, AReplacedFileKeepsItsPermissions) {
  const std::filesystem::path target = folder_ / "shared.md";
  std::ofstream(target) << "older";
  const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read;
  std::filesystem::permissions(target, mode);
  ASSERT_TRUE(write_file_replacing(target, "newer"));
  EXPECT_EQ(read(target), "newer");
  EXPECT_EQ(std::filesystem::status(target).permissions(), mode);
}

}  // namespace
}  // namespace tev_desktop_lib::files
