#include <gtest/gtest.h>

#include "platform/update/installation.h"
#include "platform/update/minisign.h"
#include "platform/update/package_archive.h"
#include "platform/update/semver.h"
#include "tests/support/temp_dir.h"
#include "tests/update/package_tools.h"

namespace tev::update {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

TEST(SemanticVersions, CompareByPrecedence) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.16", "0.2.15", true},
      {"0.2.15", "0.2.15", false},
      {"0.2.9", "0.2.15", false},
      {"0.10.0", "0.9.9", true},
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-rc.2", "1.0.0-rc.1", true},
      {"1.0.0-rc.10", "1.0.0-rc.9", true},
      {"1.0.0-alpha", "1.0.0-1", true},
      {"1.0.0-rc.1.1", "1.0.0-rc.1", true},
      {"1.0.0+build.9", "1.0.0+build.1", false},
      {"0.2.16", "junk", false},
      {"v0.3.0", "0.2.15", false},
      {"0.3", "0.2.15", false},
      {"01.0.0", "0.2.15", false},
      {"0.3.0-", "0.2.15", false},
      {"0.3.0-01", "0.2.15", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " vs " + c.running);
    EXPECT_EQ(is_newer_version(c.offered, c.running), c.newer);
  }
}

class Minisign : public ::testing::Test {
 protected:
  Minisign() {
    file_ = dir_.path() / "package.tar.gz";
    std::ofstream(file_) << "the package's bytes";
    key_ = test::make_signing_key(dir_.path(), "release");
  }
  test::TempDir dir_;
  fs::path file_;
  test::SigningKey key_;
};

TEST_F(Minisign, AcceptsBothSignatureFormsAndAnswersTheTrustedComment) {
  const auto key = parse_minisign_key(key_.public_key);
  ASSERT_TRUE(key) << key.error();
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    const auto signature = test::sign_file(file_, key_, "version 1.0.0", legacy);
    const auto verified = verify_minisign(file_, signature, *key);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, "version 1.0.0");
  }
}

TEST_F(Minisign, RefusesAnythingThatDoesNotCheckOutWithTheSignatureInItsText) {
  const auto key = parse_minisign_key(key_.public_key);
  ASSERT_TRUE(key);
  const std::string good = test::sign_file(file_, key_, "version 1.0.0");
  const std::string signature_text = *decode_base64(good);

  const auto other = test::make_signing_key(dir_.path(), "other");
  const std::string foreign = test::sign_file(file_, other, "version 1.0.0");
  std::string forged_comment = signature_text;
  forged_comment.replace(forged_comment.find("version 1.0.0"), 13, "version 9.9.9");

  struct Case {
    const char* what;
    std::string signature;
    bool tamper_file;
  };
  const Case cases[] = {
      {"a byte of the package changed", good, true},
      {"signed with another key", foreign, false},
      {"the trusted comment changed", test::base64(forged_comment), false},
      {"not a signature", test::base64("untrusted comment: x\nnot base64\n"), false},
      {"not Base64", "%%%", false},
  };
  const std::string original = test::read_text(file_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file_, std::ios::binary) << (c.tamper_file ? "The package's bytes" : original);
    const auto verified = verify_minisign(file_, c.signature, *key);
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().find("signature"), std::string::npos) << verified.error();
  }
  EXPECT_FALSE(parse_minisign_key("bm90IGEga2V5"));
}

TEST(PackageArchive, RefusesEntriesThatLeaveTheStagingFolderOrAreDevices) {
  struct Case {
    const char* what;
    TarEntry entry;
  };
  const Case cases[] = {
      {"dot-dot", {TarEntry::Kind::File, "tev/../../escaped", "x"}},
      {"absolute", {TarEntry::Kind::File, "/tmp/tev-escaped-absolute", "x"}},
      {"symlink out", {TarEntry::Kind::Symlink, "tev/link", "../../outside"}},
      {"absolute symlink", {TarEntry::Kind::Symlink, "tev/link", "/etc"}},
      {"hard link out", {TarEntry::Kind::Hardlink, "tev/hard", "../outside"}},
      {"character device", {TarEntry::Kind::CharDevice, "tev/null", ""}},
      {"pipe", {TarEntry::Kind::Fifo, "tev/pipe", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto archive = dir.path() / "package.tar.gz";
    const auto staging = dir.path() / "staging";
    fs::create_directory(staging);
    test::write_tar_gz(archive, {{TarEntry::Kind::Folder, "tev", ""}, c.entry});
    const auto unpacked = unpack_package(archive, staging);
    ASSERT_FALSE(unpacked);
    EXPECT_NE(unpacked.error().find("refused"), std::string::npos) << unpacked.error();
    EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/tev-escaped-absolute"));
    EXPECT_FALSE(fs::exists(staging / "tev" / "null"));
  }
}

TEST(PackageArchive, UnpacksFilesFoldersAndInnerLinksWithoutSetIdBits) {
  test::TempDir dir;
  const auto archive = dir.path() / "package.tar.gz";
  test::write_tar_gz(archive, {{TarEntry::Kind::Folder, "tev", "", 0755},
                               {TarEntry::Kind::File, "tev/tev", "#!/bin/sh\n", 04755},
                               {TarEntry::Kind::File, "tev/self-update", "1.0.0\n"},
                               {TarEntry::Kind::Folder, "tev/lib", "", 0755},
                               {TarEntry::Kind::File, "tev/lib/libx.so.1", "elf"},
                               {TarEntry::Kind::Symlink, "tev/lib/libx.so", "libx.so.1"},
                               {TarEntry::Kind::Hardlink, "tev/tev-again", "tev/tev"}});
  const auto staging = dir.path() / "staging";
  fs::create_directory(staging);
  const auto unpacked = unpack_package(archive, staging);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(test::read_text(staging / "tev/lib/libx.so"), "elf");
  EXPECT_EQ(fs::status(staging / "tev/tev").permissions(), fs::perms(0755));
  EXPECT_EQ(package_root(staging), staging / "tev");
  EXPECT_EQ(installed_version(staging / "tev"), "1.0.0");
}

TEST(Installation, ASwapKeepsTheOldFolderAndRollsBack) {
  test::TempDir dir;
  const auto installation = dir.path() / "tev";
  fs::create_directory(installation);
  std::ofstream(installation / "self-update") << "1.0.0\n";
  std::ofstream(installation / "tev") << "old";
  const auto replacement = dir.path() / "new";
  fs::create_directory(replacement);
  std::ofstream(replacement / "self-update") << "1.1.0\n";
  std::ofstream(replacement / "tev") << "new";

  EXPECT_EQ(self_updating_installation(installation / "tev"), fs::canonical(installation));
  EXPECT_FALSE(self_updating_installation(replacement / "missing"));
  ASSERT_TRUE(swap_installation(installation, replacement));
  EXPECT_EQ(installed_version(installation), "1.1.0");
  EXPECT_EQ(installed_version(old_folder(installation)), "1.0.0");
  ASSERT_TRUE(roll_back_installation(installation));
  EXPECT_EQ(installed_version(installation), "1.0.0");

  // A replacement that cannot be moved in leaves the installation where it was.
  const auto swapped = swap_installation(installation, dir.path() / "does-not-exist");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(installed_version(installation), "1.0.0");
  remove_update_leftovers(installation);
  EXPECT_FALSE(fs::exists(old_folder(installation)));
}

}  // namespace
}  // namespace tev::update
