#pragma once

// Test-time update packages: gzip tars written with libarchive (hostile entries included), keys
// and signatures made with Debian's minisign tool.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/update/minisign.h"

namespace tev::test {

struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo } kind = Kind::File;
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  int mode = 0644;
};

inline void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, item.mode);
    switch (item.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(out, entry);
    if (item.kind == TarEntry::Kind::File && !item.content.empty()) {
      archive_write_data(out, item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// A minisign key pair in `folder`; its public key in the configuration's form (Base64 of the
// key file).
struct SigningKey {
  std::filesystem::path secret;
  std::string public_key;
};

inline SigningKey make_signing_key(const std::filesystem::path& folder, const std::string& name) {
  const auto secret = folder / (name + ".key");
  const auto pub = folder / (name + ".pub");
  const std::string command =
      "minisign -G -W -p '" + pub.string() + "' -s '" + secret.string() + "' </dev/null >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return {secret, base64(read_text(pub))};
}

// The signature file of `file` in Base64, as the feed carries it; `legacy` signs the file itself
// instead of its hash.
inline std::string sign_file(const std::filesystem::path& file, const SigningKey& key,
                             const std::string& trusted_comment, bool legacy = false) {
  const auto signature = file.string() + ".minisig";
  const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                              key.secret.string() + "' -m '" + file.string() + "' -x '" +
                              signature + "' -t '" + trusted_comment + "' </dev/null >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return base64(read_text(signature));
}

}  // namespace tev::test
