#include "platform/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace tev::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kPrehashBytes = 64;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text itself when it already looks like a minisign file, else its Base64 decoding.
std::optional<std::string> file_text(std::string_view text) {
  if (text.substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix) return std::string(text);
  std::string compact;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  }
  return decode_base64(compact);
}

tev::Result<std::string, std::string> refuse(std::string why) {
  return tev::fail("The signature verification failed: " + std::move(why));
}

// BLAKE2b-512 of the file, or the whole file for the legacy form.
std::optional<std::string> message_of(const std::filesystem::path& file, bool prehashed) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> buffer(1 << 16);
  if (!prehashed) {
    std::string whole;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount()) {
      whole.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return in.bad() ? std::nullopt : std::optional<std::string>(std::move(whole));
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kPrehashBytes);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount()) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  std::string digest(kPrehashBytes, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), kPrehashBytes);
  return digest;
}

bool ed25519_ok(std::string_view signature, std::string_view message,
                const std::array<std::uint8_t, 32>& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

tev::Result<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
  const auto whole = file_text(text);
  if (!whole) return tev::fail(std::string("the public key is not Base64"));
  const auto lines = lines_of(*whole);
  if (lines.size() < 2 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
    return tev::fail(std::string("the public key is not a minisign key file"));
  }
  const auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    return tev::fail(std::string("the public key line is not an Ed25519 minisign key"));
  }
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

tev::Result<std::string, std::string> verify_minisign(const std::filesystem::path& file,
                                                      std::string_view signature,
                                                      const MinisignKey& key) {
  if (!sodium_ready()) return refuse("the crypto library could not start");
  const auto whole = file_text(signature);
  if (!whole) return refuse("the signature is not Base64");
  const auto lines = lines_of(*whole);
  if (lines.size() < 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return refuse("the signature is not a minisign signature file");
  }
  const auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + 8 + kSignatureBytes) {
    return refuse("the signature line is malformed");
  }
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return refuse("unknown signature algorithm");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), raw->begin() + 2,
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return refuse("the signature was made with another key");
  }
  const std::string_view file_signature = std::string_view(*raw).substr(10, kSignatureBytes);
  const auto message = message_of(file, algorithm == "ED");
  if (!message) return tev::fail(std::string("the downloaded package could not be read"));
  if (!ed25519_ok(file_signature, *message, key.public_key)) {
    return refuse("the package does not match its signature");
  }
  const std::string trusted(lines[2].substr(kTrustedPrefix.size()));
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSignatureBytes) {
    return refuse("the trusted comment's signature is malformed");
  }
  if (!ed25519_ok(*global, std::string(file_signature) + trusted, key.public_key)) {
    return refuse("the trusted comment does not match its signature");
  }
  return trusted;
}

}  // namespace tev::update
