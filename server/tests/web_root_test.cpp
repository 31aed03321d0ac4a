/*
 * Builds a throwaway web root holding the app, landing and guest pages, a script, a .git directory
 * and a symlink that points outside the root. It then checks that WebRoot::resolve maps each URL
 * to a file under the canonical root and refuses everything else. Separate tests cover the content
 * type chosen by extension and the content security policy built from inline script hashes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "web_root.hpp"

using namespace corvalin;
namespace fs = std::filesystem;

namespace {

class WebRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("corvalin-webroot-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "root" / "js");
    fs::create_directories(base_ / "root" / ".git");
    write(base_ / "root" / "index.html", "app");
    write(base_ / "root" / "landing.html", "landing");
    write(base_ / "root" / "guest.html", "guest");
    write(base_ / "root" / "js" / "app.js", "js");
    write(base_ / "root" / ".git" / "config", "secret");
    write(base_ / "secret.txt", "outside");
    fs::create_symlink(base_ / "secret.txt", base_ / "root" / "escape.txt");
    // Canonicalised so that expected paths compare equal to what resolve returns, even when the
    // temporary directory path goes through a symlink.
    root_ = fs::weakly_canonical(base_ / "root");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  fs::path base_, root_;
};

TEST_F(WebRootTest, RoutesTheDocuments) {
  WebRoot web((base_ / "root").string(), {});
  struct Case {
    const char* url;
    const char* file;
  };
  // "/" serves the landing page, anything under /app serves index.html, one segment after /secure
  // serves the guest page, and a percent-escaped letter is decoded before lookup.
  const Case cases[] = {
      {"/", "landing.html"},       {"/app/", "index.html"},       {"/app/chat/alice", "index.html"},
      {"/secure/abc123", "guest.html"}, {"/js/app.js", "js/app.js"}, {"/j%73/app.js", "js/app.js"},
      {"/index.html", "index.html"},
  };
  for (const auto& c : cases) {
    auto file = web.resolve(c.url);
    ASSERT_TRUE(file) << c.url;
    EXPECT_EQ(*file, root_ / c.file) << c.url;
  }
}

TEST_F(WebRootTest, NothingEscapesTheRoot) {
  WebRoot web((base_ / "root").string(), {});
  // Refused here: raw and percent-encoded dot segments, encoded slashes, a symlink leading out of
  // the root, a dot directory, an embedded NUL, backslashes, a malformed escape, a doubled slash,
  // a directory, a missing file, a deeper /secure path and a URL with no leading slash.
  for (const char* url : {"/../secret.txt", "/js/../../secret.txt", "/%2e%2e/secret.txt", "/js/%2E%2E/%2e%2e/secret.txt",
                          "/..%2fsecret.txt", "/js%2f..%2f..%2fsecret.txt", "/escape.txt", "/.git/config",
                          "/index.html%00.js", "/js\\..\\..\\secret.txt", "/%zz", "//etc/passwd", "/js/",
                          "/missing.js", "/secure/a/b", "relative.html"}) {
    EXPECT_FALSE(web.resolve(url)) << url;
  }
}

TEST(WebRootHelpers, ContentTypes) {
  EXPECT_EQ(content_type_for("a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("x.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("m.webmanifest"), "application/manifest+json");
  EXPECT_EQ(content_type_for("i.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
}

TEST(WebRootHelpers, InlineScriptsAreAllowedByHashOnly) {
  // SHA-256 of "alert(1)" in base64.
  auto hashes = inline_script_hashes("<p><script>alert(1)</script><script src=\"/js/a.js\"></script>");
  // Only the inline script is hashed; the one loaded by src adds nothing.
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0], "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
  auto policy = document_policy("example.test:8080", {"wss://relay.test"}, hashes);
  EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos);
  // The host is allowed for both ws and wss, followed by each extra source passed in.
  EXPECT_NE(policy.find("ws://example.test:8080 wss://example.test:8080 wss://relay.test"), std::string::npos);
  EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos);
  // A forged Host header cannot smuggle sources into the policy.
  EXPECT_EQ(document_policy("evil.test; script-src *", {}, {}).find("evil"), std::string::npos);
}

}  // namespace
