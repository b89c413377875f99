#pragma once

// Checking minisign signatures with libsodium: Ed25519 over the file ("Ed") or over its
// BLAKE2b-512 hash ("ED", what current signers make), the signer's key id, and the signature of
// the trusted comment. Any thread; reading a file blocks.
//
// Every refusal's text names the signature, so callers can tell a bad package from a broken
// download by its words.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace tev::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The key file's text ("untrusted comment: ..." line, then the key line) or, as the built-in
// configuration holds it, that text in Base64.
[[nodiscard]] Result<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// Checks `file` against a signature file's text (or that text in Base64). Answers the trusted
// comment when the file, the key id and the trusted comment all check out.
[[nodiscard]] Result<std::string, std::string> verify_minisign(const std::filesystem::path& file,
                                                               std::string_view signature,
                                                               const MinisignKey& key);

// Standard Base64 with padding; absent when the text is not that.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tev::update
