#pragma once

#include <string>
#include <string_view>

namespace tev_desktop_lib::recorder {

// True when the text is a UUID in one of the four usual text forms: 32 hexadecimal digits,
// the hyphenated 8-4-4-4-12 form, that form in braces, or "urn:uuid:" followed by it. Either
// letter case. Every id that names a directory or a folder goes through this check, so a
// session id can never carry a path separator or "..".
[[nodiscard]] bool is_uuid_text(std::string_view text);

// A fresh random (version 4) UUID in lower-case hyphenated form.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace tev_desktop_lib::recorder
