#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "note/attachments.h"
#include "note/draft_payload.h"
#include "note_fixture.h"
#include "tests/support/without_file_override.h"
#include "text/unicode_text.h"

namespace tev_desktop_lib::note {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using recorder::RecorderError;
using recorder::SessionStatus;

class FakePicker final : public recorder::FilePicker {
 public:
  std::optional<std::vector<fs::path>> pick_files(
      std::string_view filter_name, const std::vector<std::string>& extensions) override {
    ++calls;
    last_filter = filter_name;
    last_extensions = extensions;
    if (while_open) while_open();
    return answer;
  }
  std::optional<std::vector<fs::path>> answer;
  std::function<void()> while_open;  // what happens elsewhere while the dialog is open
  int calls = 0;
  std::string last_filter;
  std::vector<std::string> last_extensions;
};

class AttachmentsTest : public testing_support::NoteFixture {
 protected:
  fs::path source(const std::string& name, std::size_t size, char fill = 'x') {
    const fs::path path = temp.path() / "picked" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }
  fs::path sparse(const std::string& name, std::uintmax_t size) {
    const fs::path path = source(name, 0);
    fs::resize_file(path, size);
    return path;
  }
  std::vector<recorder::LocalAttachment> added_to(const std::string& id) {
    return load(id).attachments;
  }

  FakePicker picker;
};

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST_F(AttachmentsTest, CopiesAcceptableFilesPrivatelyAndTellsThePages) {
  const auto session = stored();
  picker.answer = std::vector<fs::path>{source("Notes.PDF", 10, 'a'), source("photo.jpeg", 5, 'b')};
  auto payload = add_attachments(context, picker, session.id);
  ASSERT_TRUE(payload);
  EXPECT_EQ(picker.last_filter, "Files and images");
  EXPECT_EQ(picker.last_extensions.size(), 13U);
  const auto attachments = added_to(session.id);
  ASSERT_EQ(attachments.size(), 2U);
  EXPECT_EQ(attachments[0].name, "Notes.PDF");
  EXPECT_EQ(attachments[0].content_type, "application/pdf");
  EXPECT_EQ(attachments[0].size_bytes, 10U);
  EXPECT_EQ(attachments[0].file, attachments[0].id + "-Notes.PDF");
  EXPECT_FALSE(attachments[0].uploaded);
  EXPECT_EQ(attachments[1].content_type, "image/jpeg");
  const fs::path copy = session_dir(session.id) / "attachments" / attachments[0].file;
  std::ifstream in(copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(10, 'a'));
  EXPECT_EQ(mode_of(copy), 0600U);
  EXPECT_EQ(mode_of(copy.parent_path()), 0700U);
  EXPECT_EQ(*payload, draft_payload(load(session.id), std::nullopt, DraftState::Editable));
  EXPECT_EQ(events.payloads("recorder://draft"), std::vector<std::string>{*payload});
}

TEST_F(AttachmentsTest, SkipsWhatIsNotAcceptable) {
  const auto session = stored();
  const fs::path fifo = temp.path() / "picked" / "pipe.txt";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(temp.path() / "picked" / "folder.pdf");
  picker.answer = std::vector<fs::path>{
      source("archive.zip", 10),
      source("README", 10),
      source(".pdf", 10),
      source("empty.txt", 0),
      sparse("too-big.pdf", 26'214'401),
      fifo,
      temp.path() / "picked" / "folder.pdf",
      temp.path() / "picked" / "missing.pdf",
      sparse("exactly.pdf", 26'214'400),
  };
  ASSERT_TRUE(add_attachments(context, picker, session.id));
  const auto attachments = added_to(session.id);
  ASSERT_EQ(attachments.size(), 1U);
  EXPECT_EQ(attachments[0].name, "exactly.pdf");
  EXPECT_EQ(attachments[0].size_bytes, 26'214'400U);
  EXPECT_EQ(events.payloads("recorder://draft").size(), 1U) << "the dialog returned files";
}

TEST_F(AttachmentsTest, ChosenFileThatCannotBeReadAnswersStorage) {
  const auto session = stored();
  const fs::path unreadable = source("slides.txt", 5);
  fs::permissions(unreadable, fs::perms::none);
  picker.answer = std::vector<fs::path>{source("agenda.txt", 4), unreadable};
  {
    tev::test::WithoutFileOverride guard;
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(add_attachments(context, picker, session.id).error(), RecorderError::Storage);
  }
  EXPECT_TRUE(added_to(session.id).empty());
  EXPECT_TRUE(events.payloads("recorder://draft").empty());
}

TEST_F(AttachmentsTest, MeetingCreatedWhileTheDialogIsOpenKeepsNothingHalfAdded) {
  // The upload creates the recording's meeting while the person still chooses files: the add is
  // refused under the record's lock, the answer says so, and the copies it made are removed.
  const auto session = stored(SessionStatus::Ready);
  picker.answer = std::vector<fs::path>{source("a.txt", 3), source("b.pdf", 4)};
  picker.while_open = [&] {
    auto taken = store.update(session.id, [](recorder::Session& s) {
      s.status = SessionStatus::Uploading;
      s.meeting_id = "m-1";
      return recorder::Change::Save;
    });
    ASSERT_TRUE(taken);
  };
  EXPECT_EQ(add_attachments(context, picker, session.id).error(), RecorderError::DraftFinal);
  EXPECT_TRUE(added_to(session.id).empty());
  EXPECT_TRUE(fs::is_empty(session_dir(session.id) / "attachments"));
  EXPECT_TRUE(events.payloads("recorder://draft").empty());

  // Taken by the upload, which has not created the meeting yet: the files go with the recording.
  const auto waiting = stored(SessionStatus::Ready);
  picker.while_open = [&] {
    ASSERT_TRUE(store.update(waiting.id, [](recorder::Session& s) {
      s.status = SessionStatus::Uploading;
      return recorder::Change::Save;
    }));
  };
  auto payload = add_attachments(context, picker, waiting.id);
  ASSERT_TRUE(payload);
  EXPECT_EQ(json::parse(*payload).at("attachments").size(), 2U);
  EXPECT_EQ(added_to(waiting.id).size(), 2U);

  // The upload finished and removed the folder meanwhile: nothing is made again.
  const auto uploaded = stored(SessionStatus::Ready);
  picker.while_open = [&] { ASSERT_TRUE(store.delete_session_dir(uploaded.id)); };
  EXPECT_EQ(add_attachments(context, picker, uploaded.id).error(), RecorderError::Storage);
  EXPECT_FALSE(fs::exists(session_dir(uploaded.id)));
}

TEST_F(AttachmentsTest, AtMostTwentyPerSession) {
  struct Case {
    std::size_t existing;
    std::size_t added;
  } cases[] = {{20, 0}, {19, 1}, {0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    auto session = stored();
    session.attachments.resize(c.existing, {"x", "n", "f", 1, "text/plain", std::nullopt, false});
    ASSERT_TRUE(store.save(session));
    picker.answer = std::vector<fs::path>{source("skip.zip", 1), source("a.txt", 1),
                                          source("b.txt", 1), source("c.txt", 1)};
    ASSERT_TRUE(add_attachments(context, picker, session.id));
    EXPECT_EQ(added_to(session.id).size(), c.existing + c.added);
  }
}

TEST_F(AttachmentsTest, TwoAddsAtOnceStillStopAtTwenty) {
  // The dock adds files while the main window's dialog is open: both counted against the record
  // as it was when they began, so the limit holds only if it is counted again under the lock.
  struct Case {
    std::size_t other;
    std::size_t mine;
    std::size_t kept_of_mine;
  } cases[] = {{15, 10, 5}, {20, 3, 0}, {4, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    const auto session = stored();
    FakePicker dock;
    dock.answer = std::vector<fs::path>{};
    for (std::size_t i = 0; i < c.other; ++i) {
      dock.answer->push_back(source("dock-" + std::to_string(i) + ".txt", 2));
    }
    picker.answer = std::vector<fs::path>{};
    for (std::size_t i = 0; i < c.mine; ++i) {
      picker.answer->push_back(source("main-" + std::to_string(i) + ".txt", 2));
    }
    picker.while_open = [&] { ASSERT_TRUE(add_attachments(context, dock, session.id)); };

    auto payload = add_attachments(context, picker, session.id);
    ASSERT_TRUE(payload);
    const auto attachments = added_to(session.id);
    EXPECT_EQ(attachments.size(), c.other + c.kept_of_mine);
    EXPECT_EQ(json::parse(*payload).at("attachments").size(), attachments.size());
    // Only the files a record lists stay on disk.
    std::size_t on_disk = 0;
    for (const auto& entry : fs::directory_iterator(session_dir(session.id) / "attachments")) {
      (void)entry;
      ++on_disk;
    }
    EXPECT_EQ(on_disk, attachments.size());
    picker.while_open = nullptr;
  }
}

TEST_F(AttachmentsTest, NamesAreCleanedUniqueAndFitTheFileSystem) {
  const auto session = stored();
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\xE6\x97\xA5";  // 80 three-byte characters
  picker.answer = std::vector<fs::path>{source("same.txt", 1), temp.path() / "picked" / "same.txt",
                                        source(wide + ".pdf", 3), source("a:b\\c.txt", 2)};
  ASSERT_TRUE(add_attachments(context, picker, session.id));
  const auto attachments = added_to(session.id);
  ASSERT_EQ(attachments.size(), 4U);
  EXPECT_NE(attachments[0].file, attachments[1].file);
  EXPECT_EQ(attachments[2].name, wide + ".pdf");
  EXPECT_LE(attachments[2].file.size(), 255U);
  EXPECT_TRUE(text::is_valid_utf8(attachments[2].file));
  EXPECT_TRUE(fs::exists(session_dir(session.id) / "attachments" / attachments[2].file));
  EXPECT_EQ(attachments[3].name, "a-b-c.txt");
}

TEST_F(AttachmentsTest, CancelAndFinalSessionsChangeNothing) {
  const auto session = stored();
  picker.answer = std::nullopt;
  auto payload = add_attachments(context, picker, session.id);
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, draft_payload(session, std::nullopt, DraftState::Editable));
  EXPECT_TRUE(events.all().empty());
  EXPECT_FALSE(fs::exists(session_dir(session.id) / "attachments"));

  // Sent with the recording: refused before any dialog, for adding and removing alike.
  auto sent = stored(SessionStatus::Uploading);
  sent.meeting_id = "m-1";
  sent.attachments.push_back({"a1", "x.txt", "a1-x.txt", 1, "text/plain", std::nullopt, false});
  ASSERT_TRUE(store.save(sent));
  picker.calls = 0;
  EXPECT_EQ(add_attachments(context, picker, sent.id).error(), RecorderError::DraftFinal);
  EXPECT_EQ(picker.calls, 0) << "no dialog for files that could never reach the meeting";
  EXPECT_EQ(remove_attachment(context, sent.id, "a1").error(), RecorderError::DraftFinal);
  EXPECT_EQ(load(sent.id), sent);
  auto being_sent = stored(SessionStatus::Uploading);
  auto mark = store.load_for_sending(being_sent.id);
  ASSERT_TRUE(mark);
  EXPECT_EQ(add_attachments(context, picker, being_sent.id).error(), RecorderError::DraftFinal);
  EXPECT_EQ(picker.calls, 0);
  EXPECT_TRUE(events.all().empty());
  EXPECT_EQ(add_attachments(context, picker, std::nullopt).error(), RecorderError::NotRecording);
  EXPECT_EQ(add_attachments(context, picker, "nope").error(), RecorderError::NotFound);
}

TEST_F(AttachmentsTest, Removal) {
  auto session = stored();
  picker.answer = std::vector<fs::path>{source("a.txt", 1), source("b.txt", 1), source("c.txt", 1)};
  ASSERT_TRUE(add_attachments(context, picker, session.id));
  auto attachments = added_to(session.id);
  const fs::path folder = session_dir(session.id) / "attachments";
  events.clear();

  auto unknown = remove_attachment(context, session.id, "no-such-id");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(events.all().empty());

  ASSERT_TRUE(remove_attachment(context, session.id, attachments[1].id));
  EXPECT_FALSE(fs::exists(folder / attachments[1].file));
  auto left = added_to(session.id);
  ASSERT_EQ(left.size(), 2U);
  EXPECT_EQ(left[0].id, attachments[0].id);
  EXPECT_EQ(left[1].id, attachments[2].id);
  EXPECT_EQ(events.payloads("recorder://draft").size(), 1U);

  fs::remove(folder / attachments[0].file);
  ASSERT_TRUE(remove_attachment(context, session.id, attachments[0].id));
  EXPECT_EQ(added_to(session.id).size(), 1U) << "a file deleted by hand still leaves the list";
}

TEST_F(AttachmentsTest, RemovalThatCannotBeSavedKeepsTheFileTheRecordStillLists) {
  const auto session = stored();
  picker.answer = std::vector<fs::path>{source("a.txt", 3)};
  ASSERT_TRUE(add_attachments(context, picker, session.id));
  const auto attached = added_to(session.id).at(0);
  const fs::path copy = session_dir(session.id) / "attachments" / attached.file;
  ASSERT_TRUE(fs::exists(copy));
  // A folder where the save's temporary file goes: the record cannot be written.
  fs::create_directory(session_dir(session.id) / "session.json.tmp");
  EXPECT_EQ(remove_attachment(context, session.id, attached.id).error(), RecorderError::Storage);
  EXPECT_EQ(added_to(session.id).size(), 1U);
  EXPECT_TRUE(fs::exists(copy)) << "the record still lists it, so the upload still needs it";
}

TEST_F(AttachmentsTest, RemovalNeverDeletesOutsideTheAttachmentsFolder) {
  auto session = stored();
  const fs::path outside = temp.path() / "outside.txt";
  std::ofstream(outside) << "keep";
  for (const char* hostile :
       {"../session.json", "../../../outside.txt", "..", "/etc/hostname", ""}) {
    SCOPED_TRACE(hostile);
    session = load(session.id);
    session.attachments = {{"h", "n", hostile, 1, "text/plain", std::nullopt, false}};
    ASSERT_TRUE(store.save(session));
    ASSERT_TRUE(remove_attachment(context, session.id, "h"));
    EXPECT_TRUE(added_to(session.id).empty());
    EXPECT_TRUE(fs::exists(session_dir(session.id) / "session.json"));
    EXPECT_TRUE(fs::exists(outside));
  }
}

}  // namespace
}  // namespace tev_desktop_lib::note
