#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "note/draft.h"
#include "recorder/ports.h"

namespace tev_desktop_lib::note {

inline constexpr std::size_t kMaxAttachments = 20;
inline constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;  // 25 MiB
inline constexpr const char* kAttachmentFilterName = "Files and images";

// The content type for a file name's extension (ASCII letters lowered), or absent when the
// type is not accepted.
[[nodiscard]] std::optional<std::string> attachment_content_type(std::string_view file_name);
// The 13 accepted extensions in the dialog filter's order.
[[nodiscard]] const std::vector<std::string>& attachment_extensions();

// The stored copy of an attachment, or absent when its recorded file name is not one plain
// path component (a damaged or hostile record must never reach outside the folder).
[[nodiscard]] std::optional<std::filesystem::path> attachment_file_path(
    const std::filesystem::path& session_dir, const recorder::LocalAttachment& attachment);

// `recorder_add_attachments`: asks for files, copies the acceptable ones, answers the payload;
// "draft_final" (and nothing kept) when the draft was sent with the recording before or while the
// dialog was open.
[[nodiscard]] tev::Result<std::string, recorder::RecorderError> add_attachments(
    const DraftContext& context, recorder::FilePicker& picker,
    const std::optional<std::string>& session_id);

// `recorder_remove_attachment`: removes one attachment and its file, answers the payload;
// "draft_final" when the draft was already sent with the recording.
[[nodiscard]] tev::Result<std::string, recorder::RecorderError> remove_attachment(
    const DraftContext& context, const std::optional<std::string>& session_id,
    const std::string& attachment_id);

}  // namespace tev_desktop_lib::note
