#include "files/file_saving.h"

#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
}  // namespace tev_desktop_lib::files
