#include "context/assets.h"
#include "context/application_context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::context {
namespace {

std::vector<unsigned char> compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small page set built here, compressed the way the build compresses the real one.
class SmallPageSet {
 public:
  explicit SmallPageSet(std::map<std::string, std::string> files) : sources_(std::move(files)) {
    for (const auto& [path, text] : sources_) {
      packed_.push_back(compress(text));
    }
    std::size_t i = 0;
    for (const auto& [path, text] : sources_) {
      table_.push_back({path, packed_[i].data(), packed_[i].size(), text.size()});
      ++i;
    }
  }
  std::span<const EmbeddedFile> table() const { return table_; }
  const std::string& text(const std::string& path) const { return sources_.at(path); }

 private:
  std::map<std::string, std::string> sources_;
  std::vector<std::vector<unsigned char>> packed_;
  std::vector<EmbeddedFile> table_;
};

const std::map<std::string, std::string> kFiles{
    {"/index.html", "<!doctype html><div id=\"root\"></div>"},
    {"/dock.html", "<!doctype html><div id=\"dock-root\"></div>"},
    {"/assets/main-ChuZonhi.js", "console.log('main')"},
    {"/assets/src-U3PyUQoJ.css", "body{margin:0}"},
    {"/assets/inter-latin-opsz-normal-BwkfbSeq.woff2", std::string("wOF2\0\x01\x02", 7)},
    {"/favicon.svg", "<svg/>"},
    {"/guide/index.html", "<!doctype html>guide"},
    {"/third-party-licenses.txt", "notices"},
    {"/empty.txt", ""},
};

TEST(EmbeddedAssets, ServesWithThePageFallbacks) {
  const SmallPageSet pages(kFiles);
  const AssetSet set(pages.table(), "default-src 'self'");
  struct Case {
    const char* request;
    const char* served;
    const char* content_type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/dock.html", "/dock.html", "text/html"},
      {"/dock", "/dock.html", "text/html"},
      {"dock", "/dock.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/settings/general", "/index.html", "text/html"},
      {"/meetings/6f1e7d0c-2a4b-4c8e-9f00-1234567890ab", "/index.html", "text/html"},
      {"/assets/missing-XXXXXXXX.js", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
      {"/assets/main-ChuZonhi.js", "/assets/main-ChuZonhi.js", "text/javascript"},
      {"/assets/src-U3PyUQoJ.css", "/assets/src-U3PyUQoJ.css", "text/css"},
      {"/assets/inter-latin-opsz-normal-BwkfbSeq.woff2",
       "/assets/inter-latin-opsz-normal-BwkfbSeq.woff2", "font/woff2"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/third-party-licenses.txt", "/third-party-licenses.txt", "text/plain"},
      {"/empty.txt", "/empty.txt", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto answer = set.serve(c.request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path, c.served);
    EXPECT_EQ(answer->bytes, pages.text(c.served));
    EXPECT_EQ(answer->content_type, c.content_type);
    const bool html = std::string(c.content_type) == "text/html";
    ASSERT_EQ(answer->headers.size(), html ? 1u : 0u) << "only HTML carries the policy";
    if (html) {
      EXPECT_EQ(answer->headers[0].first, "Content-Security-Policy");
      EXPECT_EQ(answer->headers[0].second, "default-src 'self'");
    }
  }
}

TEST(EmbeddedAssets, AnswersNothingWithoutAMainPageOrForACorruptFile) {
  const SmallPageSet pages({{"/dock.html", "dock"}, {"/app.js", "code"}});
  const AssetSet set(pages.table(), "");
  EXPECT_EQ(set.serve("/dock")->path, "/dock.html");
  EXPECT_FALSE(set.serve("/").has_value());
  EXPECT_FALSE(set.serve("/settings").has_value());
  EXPECT_FALSE(set.read("/missing").has_value());
  EXPECT_FALSE(set.read("dock.html").has_value()) << "table keys are absolute paths";

  const unsigned char garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  const std::vector<EmbeddedFile> corrupt{{"/index.html", garbage, sizeof garbage, 40}};
  EXPECT_FALSE(AssetSet(corrupt, "").serve("/").has_value());
  // A stream that decodes to another length than recorded is refused too.
  const auto packed = compress("twelve bytes");
  const std::vector<EmbeddedFile> wrong_size{{"/index.html", packed.data(), packed.size(), 5}};
  EXPECT_FALSE(AssetSet(wrong_size, "").read("/index.html").has_value());
}

TEST(EmbeddedAssets, ThePolicyOfHtmlAnswersHoldsTheConfiguredDirectives) {
  const SmallPageSet pages(kFiles);
  const auto& context = application_context();
  const AssetSet set(pages.table(), policy_header(context.csp));
  const auto answer = set.serve("/");
  ASSERT_TRUE(answer.has_value());
  const std::string policy = answer->headers.at(0).second;
  std::map<std::string, std::string> directives;
  std::size_t start = 0;
  while (start < policy.size()) {
    const std::size_t end = std::min(policy.find("; ", start), policy.size());
    const std::string directive = policy.substr(start, end - start);
    const std::size_t space = directive.find(' ');
    directives[directive.substr(0, space)] = directive.substr(space + 1);
    start = end + 2;
  }
  EXPECT_EQ(directives.size(), 11u);
  EXPECT_EQ(directives["default-src"], "'self'");
  EXPECT_EQ(directives["script-src"], "'self'");
  EXPECT_EQ(directives["frame-src"], "'none'");
  EXPECT_EQ(directives["object-src"], "'none'");
  EXPECT_EQ(directives["form-action"], "'none'");
  EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(directives["connect-src"],
            "'self' ipc: http://ipc.localhost https://api.tevlumen.ai wss://api.tevlumen.ai "
            "https://tevlumen.tevbase.co");
}

// The table made from the built pages matches them byte for byte; the build makes them first.
TEST(EmbeddedAssets, TheGeneratedTableHoldsEveryBuiltPageFile) {
  namespace fs = std::filesystem;
  const fs::path pages = TEV_PAGES_DIR;
  const auto& set = embedded_assets();
  ASSERT_TRUE(fs::is_regular_file(pages / "index.html"));
  std::size_t on_disk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(pages)) {
    if (!entry.is_regular_file()) continue;
    ++on_disk;
    const std::string path = "/" + entry.path().lexically_relative(pages).generic_string();
    SCOPED_TRACE(path);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto embedded = set.read(path);
    ASSERT_TRUE(embedded.has_value());
    EXPECT_TRUE(*embedded == bytes);
  }
  EXPECT_EQ(set.files().size(), on_disk);
  EXPECT_EQ(set.serve("/")->path, "/index.html");
  EXPECT_EQ(set.serve("/dock")->path, "/dock.html");
}

// What the shell serves of the release's own assets: the icons, the brand lockup, the licence
// notices and the self-hosted fonts, each with its type.
TEST(EmbeddedAssets, TheReleaseCarriesItsIconsFontsAndNotices) {
  const auto& set = embedded_assets();
  struct Case {
    const char* path;
    const char* content_type;
  } cases[] = {
      {"/app-icon.png", "image/png"},
      {"/favicon.svg", "image/svg+xml"},
      {"/icons.svg", "image/svg+xml"},
      {"/images/brand/tev-lockup.png", "image/png"},
      {"/third-party-licenses.txt", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto served = set.serve(c.path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, c.path);
    EXPECT_EQ(served->content_type, c.content_type);
  }
  const auto notices = set.read("/third-party-licenses.txt");
  ASSERT_TRUE(notices.has_value());
  EXPECT_NE(notices->find("\nreact 19."), std::string::npos);
  EXPECT_NE(notices->find("\nsocket.io-client 4."), std::string::npos);
  EXPECT_NE(notices->find("\nlibwebkit2gtk-4.1-0"), std::string::npos);

  // The fonts: 14 Inter, 3 Newsreader and 4 Instrument Serif files, woff2 (and woff for the last).
  std::map<std::string, int> fonts;
  for (const auto& file : set.files()) {
    const std::string path(file.path);
    if (path.rfind("/assets/", 0) != 0) continue;
    const auto dot = path.rfind('.');
    const std::string extension = path.substr(dot);
    if (extension != ".woff2" && extension != ".woff") continue;
    EXPECT_EQ(set.serve(path)->content_type, extension == ".woff2" ? "font/woff2" : "font/woff");
    for (const char* family :
         {"/assets/inter-", "/assets/newsreader-", "/assets/instrument-serif-"}) {
      if (path.rfind(family, 0) == 0) ++fonts[family];
    }
  }
  EXPECT_EQ(fonts, (std::map<std::string, int>{{"/assets/inter-", 14},
                                               {"/assets/newsreader-", 3},
                                               {"/assets/instrument-serif-", 4}}));
}

}  // namespace
}  // namespace tev_desktop_lib::context

// A folder without built pages stops the build: an application without its pages shows only
// "not found", so no table is written for it.
TEST(EmbeddedAssets, TheGeneratorRefusesAFolderWithoutBuiltPages) {
  namespace fs = std::filesystem;
  const tev::test::TempDir temp;
  const fs::path pages = temp.path() / "dist";
  fs::create_directories(pages / "assets");
  std::ofstream(pages / "assets" / "main.js") << "export {};";
  const fs::path output = temp.path() / "embedded_assets.cpp";
  const std::string command = std::string(TEV_EMBED_ASSETS) + " '" + output.string() + "' '" +
                              (temp.path() / "blobs").string() + "' '" + pages.string() + "' 2>'" +
                              (temp.path() / "errors.txt").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(fs::exists(output));
  std::ifstream in(temp.path() / "errors.txt");
  const std::string errors{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(errors.find("npm run build"), std::string::npos) << errors;
}
