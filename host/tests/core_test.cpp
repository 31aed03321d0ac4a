// The platform-free core: serving, content types, policy text, script hashes, launch rules and
// the generated table itself, checked against the fixture folder it was generated from.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "app_config.h"
#include "asset_table.h"
#include "brotli.h"
#include "launch.h"
#include "navigation.h"
#include "perfect_hash.h"
#include "policy.h"
#include "serving.h"

// Defined in a generated source that the test build links in; the tests below compare it byte for
// byte against the files under fixture_root.
extern const corvalin::host::AssetTable corvalin_fixture_assets;

namespace fs = std::filesystem;
using namespace corvalin::host;

namespace {

// CORVALIN_FIXTURE_DIR is supplied by the build, so the tests read the same folder the fixture
// table was generated from.
const fs::path fixture_root = CORVALIN_FIXTURE_DIR;

// Reads the whole file in binary mode. A missing file yields an empty string rather than an error,
// so a comparison against it simply fails.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// status holds what pclose returns, a wait status rather than a plain exit code, or -1 if popen
// failed. That is why callers only test it against zero.
struct CommandOutput {
  int status;
  std::string text;
};

// Appends 2>&1 so the command's error messages land in text too; the generator tests search that
// text for their diagnostics.
CommandOutput run_command(const std::string& command) {
  CommandOutput result{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.text.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

// Wraps the string in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'. Any path can then be passed to the shell as one
// word.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Arbitrary policy text: the serving tests only check that it reaches documents unchanged.
const std::string test_policy = "default-src 'self'; script-src 'self' 'sha256-test'";

// ---- serving ---------------------------------------------------------------------------------

struct ServingCase {
  // The raw request path as the web view would send it, before percent decoding.
  std::string path;
  // The table key the request must resolve to; it is also the fixture file's path relative to
  // fixture_root.
  std::string key;
  std::string content_type;
};

// Test names carry the requested path, readable and safe for CTest.
void PrintTo(const ServingCase& c, std::ostream* os) {
  // Characters other than letters, digits, '/', '.' and '%' become '_'. The empty path therefore
  // prints as "_empty_", and "/JS/APP.JS" stays as it is.
  std::string name = c.path.empty() ? "(empty)" : c.path;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '/' && ch != '.' && ch != '%') ch = '_';
  }
  *os << name;
}

class Serving : public testing::TestWithParam<ServingCase> {};

// The body is compared with the raw fixture file, so serve_request must hand back decompressed
// bytes. Only documents carry the policy.
TEST_P(Serving, PathServesKeyWithTypeAndPolicyOnDocumentsOnly) {
  const ServingCase& c = GetParam();
  ServeResult result = serve_request(corvalin_fixture_assets, test_policy, c.path);
  ASSERT_TRUE(result.asset) << result.error;
  EXPECT_EQ(result.asset->key, c.key);
  EXPECT_EQ(result.asset->content_type, c.content_type);
  // substr(1) drops the leading slash. u8path makes a UTF-8 key such as the Czech file name map to
  // the right file.
  EXPECT_EQ(result.asset->body, read_file(fixture_root / fs::u8path(c.key.substr(1))));
  // Documents are recognised by the resolved key, not the requested path, so "/guest" (served as
  // "/guest.html") must carry the policy too.
  if (c.key.ends_with(".html")) {
    EXPECT_EQ(result.asset->content_security_policy, test_policy);
  } else {
    EXPECT_FALSE(result.asset->content_security_policy);
  }
}

// Together the cases pin the routing. A trailing slash is ignored. An extensionless path tries
// ".html" and then "/index.html" ("/help" becomes "/help/index.html"). Escapes are decoded before
// lookup, which is case-sensitive. Anything unresolved falls back to the entry document. Types
// depend on more than the extension: a ".png" whose bytes are not PNG is expected as
// application/octet-stream.
INSTANTIATE_TEST_SUITE_P(
    FixtureSite, Serving,
    testing::Values(
        ServingCase{"/", "/index.html", "text/html"},
        ServingCase{"", "/index.html", "text/html"},
        ServingCase{"/index.html", "/index.html", "text/html"},
        ServingCase{"/guest", "/guest.html", "text/html"},
        ServingCase{"/guest/", "/guest.html", "text/html"},
        ServingCase{"/guest.html", "/guest.html", "text/html"},
        ServingCase{"/app/", "/index.html", "text/html"},
        ServingCase{"/app", "/index.html", "text/html"},
        ServingCase{"/no/such/thing.js", "/index.html", "text/html"},
        ServingCase{"/help", "/help/index.html", "text/html"},
        ServingCase{"/help/", "/help/index.html", "text/html"},
        ServingCase{"/js/app.js", "/js/app.js", "text/javascript"},
        ServingCase{"/js/app.js/", "/js/app.js", "text/javascript"},
        ServingCase{"/js/%61pp.js", "/js/app.js", "text/javascript"},
        ServingCase{"/stickers/pop%20one.png", "/stickers/pop one.png", "image/png"},
        ServingCase{"/i18n/%C4%8De%C5%A1tina.json", "/i18n/\xc4\x8d" "e\xc5\xa1tina.json",
                    "application/json"},
        ServingCase{"/css/styles.css", "/css/styles.css", "text/css"},
        ServingCase{"/img/doodle.svg", "/img/doodle.svg", "image/svg+xml"},
        ServingCase{"/version.json", "/version.json", "application/json"},
        ServingCase{"/icons/icon.png", "/icons/icon.png", "image/png"},
        ServingCase{"/icons/not-a-png.png", "/icons/not-a-png.png", "application/octet-stream"},
        ServingCase{"/img/tiny.gif", "/img/tiny.gif", "image/gif"},
        ServingCase{"/manifest.webmanifest", "/manifest.webmanifest", "application/octet-stream"},
        ServingCase{"/js/empty.js", "/js/empty.js", "text/javascript"},
        // Hidden files are never embedded; traversal and broken encodings only reach the router.
        ServingCase{"/.editor-litter", "/index.html", "text/html"},
        ServingCase{"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
        ServingCase{"/../index.html", "/index.html", "text/html"},
        ServingCase{"/js/%FF%FE.js", "/index.html", "text/html"},
        ServingCase{"/JS/APP.JS", "/index.html", "text/html"}));

TEST(Serving, TableWithoutEntryDocumentIsAnErrorNotACrash) {
  // Every pointer is null and every count zero. serve_request must report the missing
  // "/index.html" in its error instead of dereferencing anything.
  const AssetTable empty{nullptr, 0, nullptr, 0, 0, nullptr, 0};
  ServeResult result = serve_request(empty, test_policy, "/");
  EXPECT_FALSE(result.asset);
  EXPECT_NE(result.error.find("/index.html"), std::string::npos);
}

// Builds a one-entry table by hand whose data cannot be decompressed. The failure must come back
// as an error naming the key, not as a served body.
TEST(Serving, CorruptEmbeddedAssetIsReportedByKey) {
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  // Fields are key, key length (11 is the length of "/index.html"), compressed data and data
  // length.
  static const AssetEntry entry{"/index.html", 11, garbage, sizeof garbage};
  std::vector<std::string_view> keys{"/index.html"};
  auto hash = build_perfect_hash(keys);
  ASSERT_TRUE(hash);
  // The table stores a pointer to uint32 pairs, so the builder's displacement pair is copied into
  // an array of that exact shape.
  static std::uint32_t displacements[1][2];
  displacements[0][0] = hash->displacements[0][0];
  displacements[0][1] = hash->displacements[0][1];
  // The last two fields are left empty; lookup needs only the entries, displacements and seed.
  const AssetTable table{&entry, 1, displacements, 1, hash->seed, nullptr, 0};
  ServeResult result = serve_request(table, test_policy, "/");
  EXPECT_FALSE(result.asset);
  EXPECT_NE(result.error.find("/index.html"), std::string::npos) << result.error;
}

TEST(PercentDecode, Table) {
  // Malformed escapes ("%zz", "%4", a trailing "%") are kept literally, and hex digits may be
  // either case. Decoded bytes that are not valid UTF-8 become U+FFFD (EF BF BD): "%E2%82x" gives
  // one replacement character and then "x". "%2F" decodes to a real slash, giving "//".
  const std::array<std::pair<std::string, std::string>, 10> cases{{
      {"/a%41b", "/aAb"},
      {"/%zz", "/%zz"},
      {"/%4", "/%4"},
      {"/100%", "/100%"},
      {"/%C3%A9", "/\xc3\xa9"},
      {"/%c3%a9", "/\xc3\xa9"},
      {"/%FF", "/\xef\xbf\xbd"},
      {"/%C3", "/\xef\xbf\xbd"},
      {"/%E2%82x", "/\xef\xbf\xbdx"},
      {"/%2F", "//"},
  }};
  for (const auto& [encoded, decoded] : cases) {
    EXPECT_EQ(percent_decode_path(encoded), decoded) << encoded;
  }
}

// ---- the generated table -----------------------------------------------------------------------

TEST(AssetTable, HoldsEveryVisibleFileExactlyAsAuthored) {
  std::set<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(fixture_root)) {
    const std::string relative = fs::relative(entry.path(), fixture_root).generic_string();
    // Skips directories and any path whose relative form begins with a dot, mirroring the rule
    // that hidden files are not embedded.
    if (!entry.is_regular_file() || relative.starts_with(".")) continue;
    expected.insert("/" + relative);
    const AssetEntry* hit = corvalin_fixture_assets.find("/" + relative);
    ASSERT_NE(hit, nullptr) << relative;
    // Entries are stored Brotli-compressed, so the bytes are decompressed before comparing with
    // the authored file.
    auto bytes = brotli_decompress({reinterpret_cast<const char*>(hit->data), hit->data_length});
    ASSERT_TRUE(bytes) << relative;
    EXPECT_EQ(*bytes, read_file(entry.path())) << relative;
  }
  // Matching the count and checking every key against the set proves the table has no extra or
  // duplicate entries.
  EXPECT_EQ(corvalin_fixture_assets.entry_count, expected.size());
  for (std::size_t i = 0; i < corvalin_fixture_assets.entry_count; ++i) {
    EXPECT_TRUE(expected.count(std::string(corvalin_fixture_assets.entries[i].key_view())));
  }
}

TEST(AssetTable, NearMissesAreNotFound) {
  // find demands an exact byte match: no case folding, trimming, prefix or extension matching.
  // Even "/" is absent, because mapping it to the entry document is serve_request's job.
  for (std::string_view key : {"", "/", "index.html", "/index.htm", "/index.html ", "/INDEX.HTML",
                               "/js/app.j", "/js/app.jsx", "/.editor-litter"}) {
    EXPECT_EQ(corvalin_fixture_assets.find(key), nullptr) << key;
  }
}

TEST(PerfectHash, PlacesThousandsOfKeysInDistinctSlots) {
  std::vector<std::string> storage;
  // Fixed seed, so the key set and any failure reproduce. The counter i keeps all 3000 keys
  // distinct whatever the random suffix.
  std::mt19937_64 random(7);
  for (int i = 0; i < 3000; ++i) {
    storage.push_back("/stickers/mascot-" + std::to_string(i) + "-" +
                      std::to_string(random() % 1000) + ".png");
  }
  std::vector<std::string_view> keys(storage.begin(), storage.end());
  auto hash = build_perfect_hash(keys);
  ASSERT_TRUE(hash);
  std::vector<AssetEntry> entries;
  // slot_to_key gives, for each slot, the index of the key placed there. Entries are therefore
  // pushed in slot order, so the slot find computes lands on its own key.
  for (std::size_t k : hash->slot_to_key) {
    entries.push_back({storage[k].data(), storage[k].size(), nullptr, 0});
  }
  std::vector<std::uint32_t> flat;
  // Flattens the displacement pairs into contiguous uint32s, so they can be viewed as the
  // uint32[2] array the table expects.
  for (const auto& pair : hash->displacements) flat.insert(flat.end(), pair.begin(), pair.end());
  const AssetTable table{entries.data(), entries.size(),
                         reinterpret_cast<const std::uint32_t(*)[2]>(flat.data()),
                         hash->displacements.size(), hash->seed, nullptr, 0};
  for (const std::string& key : storage) {
    const AssetEntry* hit = table.find(key);
    ASSERT_NE(hit, nullptr) << key;
    EXPECT_EQ(hit->key_view(), key);
  }
  // A perfect hash sends every string to some slot, so this checks that find rejects a key not in
  // the table.
  EXPECT_EQ(table.find("/stickers/mascot-unknown.png"), nullptr);
}

// ---- the generator ---------------------------------------------------------------------------

class Generator : public testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel CTest runs from sharing a folder. remove_all clears
    // leftovers from an interrupted earlier run.
    dir = fs::temp_directory_path() / ("corvalin-gen-" + std::to_string(::getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "client");
  }
  void TearDown() override { fs::remove_all(dir); }
  // CORVALIN_ASSET_TABLE_GEN is the generator's path from the build. extra is appended unquoted so
  // it can carry several arguments.
  CommandOutput generate(const std::string& extra = "") {
    return run_command(shell_quote(CORVALIN_ASSET_TABLE_GEN) + " --root " +
                       shell_quote((dir / "client").string()) + " --output " +
                       shell_quote((dir / "table.cpp").string()) + " --symbol t " + extra);
  }
  fs::path dir;
};

TEST_F(Generator, FailsWithoutEntryDocumentAndWritesNothing) {
  std::ofstream(dir / "client" / "guest.html") << "<!doctype html>";
  CommandOutput out = generate();
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.text.find("index.html"), std::string::npos) << out.text;
  // Neither the output nor its ".tmp" sibling may exist: a failed run must leave no file behind.
  EXPECT_FALSE(fs::exists(dir / "table.cpp"));
  EXPECT_FALSE(fs::exists(dir / "table.cpp.tmp"));
}

TEST_F(Generator, ReportsHowManyEntriesItEmbedded) {
  std::ofstream(dir / "client" / "index.html") << "<!doctype html>";
  fs::create_directories(dir / "client" / "js");
  std::ofstream(dir / "client" / "js" / "a.js") << "1";
  std::ofstream(dir / "client" / "js" / "b.js") << "2";
  CommandOutput out = generate();
  EXPECT_EQ(out.status, 0) << out.text;
  // Three entries are expected (index.html and two scripts). There are two script hashes, one per
  // ".js" file.
  EXPECT_NE(out.text.find("embedded 3 entries"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("2 script hashes"), std::string::npos) << out.text;
  const std::string table = read_file(dir / "table.cpp");
  EXPECT_NE(table.find("\"/js/b.js\""), std::string::npos);
  EXPECT_NE(table.find(script_hash_source("2")), std::string::npos);
}

TEST_F(Generator, RefusesBadOptionsClearly) {
  std::ofstream(dir / "client" / "index.html") << "<!doctype html>";
  for (std::string extra : {"--quality 12", "--quality fast", "--colour red"}) {
    CommandOutput out = generate(extra);
    EXPECT_NE(out.status, 0) << extra;
    // Each rejected option must produce a non-zero exit and a message prefixed with the
    // generator's name.
    EXPECT_NE(out.text.find("corvalin-asset-table:"), std::string::npos) << out.text;
  }
}

// ---- policy ----------------------------------------------------------------------------------

TEST(Policy, ExactTextInDirectiveOrderWithHashesAfterWasmUnsafeEval) {
  // Connect origins appear in the order given, and the script hashes follow 'wasm-unsafe-eval' in
  // the order passed.
  const ConnectOrigins origins{"https://api.example", "wss://api.example", "wss://relay.example"};
  const std::array<std::string_view, 2> hashes{"'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(policy_text(policy_directives(origins), hashes),
            "default-src 'self'; "
            "script-src 'self' 'wasm-unsafe-eval' 'sha256-AAAA' 'sha256-BBBB'; "
            "connect-src 'self' https://api.example wss://api.example wss://relay.example; "
            "img-src 'self' data: blob:; "
            "media-src 'self' blob:; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; "
            "worker-src 'self' blob:; "
            "object-src 'none'; "
            "base-uri 'self'; "
            "frame-ancestors 'none'");
}

TEST(Policy, FixtureTableListsOneHashPerScript) {
  // Comparing sets makes the order irrelevant. The fixture holds five scripts, and the size check
  // guards against two scripts sharing a hash.
  std::set<std::string> listed(corvalin_fixture_assets.script_hashes,
                               corvalin_fixture_assets.script_hashes +
                                   corvalin_fixture_assets.script_hash_count);
  std::set<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(fixture_root)) {
    if (entry.path().extension() == ".js") expected.insert(script_hash_source(read_file(entry.path())));
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(listed.size(), 5u);
}

TEST(Policy, ScriptHashEqualsOpensslDigest) {
  for (const char* name : {"js/listed.js", "js/empty.js", "js/connect.js"}) {
    const fs::path file = fixture_root / name;
    // Cross-checks against OpenSSL's SHA-256. base64 -w0 avoids line wrapping and a trailing
    // newline, so the text can be embedded directly. The test needs openssl and base64 on PATH.
    CommandOutput openssl = run_command("openssl dgst -sha256 -binary < " +
                                        shell_quote(file.string()) + " | base64 -w0");
    ASSERT_EQ(openssl.status, 0) << openssl.text;
    const std::string expected = "'sha256-" + openssl.text + "'";
    EXPECT_EQ(script_hash_source(read_file(file)), expected) << name;
    const auto* begin = corvalin_fixture_assets.script_hashes;
    const auto* end = begin + corvalin_fixture_assets.script_hash_count;
    EXPECT_NE(std::find(begin, end, expected), end) << name;
  }
}

TEST(Policy, OriginsFromUrls) {
  const std::array<std::string_view, 2> ws{"ws", "wss"};
  // origin_of lowercases scheme and host and keeps an explicit port, even the default 443. It
  // drops path, query and fragment, and keeps IPv6 brackets.
  const std::array<std::pair<std::string, std::string>, 6> good{{
      {"ws://127.0.0.1:8080/ws", "ws://127.0.0.1:8080"},
      {"wss://Relay.Example/", "wss://relay.example"},
      {"WSS://relay.example", "wss://relay.example"},
      {"wss://relay.example:443/a?b#c", "wss://relay.example:443"},
      {"ws://[::1]:8080/ws", "ws://[::1]:8080"},
      {"wss://relay.example?x", "wss://relay.example"},
  }};
  for (const auto& [url, origin] : good) {
    OriginResult r = origin_of(url, ws);
    EXPECT_EQ(r.error, "") << url;
    EXPECT_EQ(r.origin, origin) << url;
  }
  // Rejected inputs include a scheme outside the allowed list, a missing host, credentials, a port
  // above 65535 or with trailing letters. Spaces, semicolons, commas and quotes are rejected too,
  // because they could alter the policy text.
  for (std::string_view bad :
       {"", "relay.example", "https://relay.example", "wss://", "wss://:443", "wss://a b",
        "wss://relay.example; script-src *", "wss://relay.example,evil", "wss://u:p@relay.example",
        "wss://relay.example:99999", "wss://relay.example:80x", "wss://'self'"}) {
    OriginResult r = origin_of(bad, ws);
    EXPECT_EQ(r.origin, "") << bad;
    EXPECT_NE(r.error, "") << bad;
  }
}

// ---- launch and configuration ------------------------------------------------------------------

TEST(Launch, OnlyTheExactHiddenSwitchStartsHidden) {
  // Only an exact "--hidden" counts, and it may appear after other arguments such as a link. An
  // empty argument list is not hidden.
  const std::array<std::pair<std::vector<std::string_view>, bool>, 9> cases{{
      {{"/usr/bin/corvalin"}, false},
      {{"/usr/bin/corvalin", "--hidden"}, true},
      {{"/usr/bin/corvalin", "corvalin://chat/alice", "--hidden"}, true},
      {{"/usr/bin/corvalin", "--hidden=1"}, false},
      {{"/usr/bin/corvalin", "--HIDDEN"}, false},
      {{"/usr/bin/corvalin", "--hidden "}, false},
      {{"/usr/bin/corvalin", "-hidden"}, false},
      {{"/usr/bin/corvalin", "--hid"}, false},
      {{}, false},
  }};
  for (const auto& [arguments, hidden] : cases) {
    EXPECT_EQ(wants_hidden_start(arguments), hidden)
        << (arguments.size() > 1 ? arguments[1] : "(none)");
  }
}

TEST(AppConfig, ApplicationIdFromServiceDomain) {
  // Labels are reversed and lowercased and ".desktop" is appended. A label starting with a digit
  // gets a leading underscore ("1chat" becomes "_1chat").
  const std::array<std::pair<std::string, std::string>, 4> good{{
      {"corvalin.app", "app.corvalin.desktop"},
      {"Chat.Example.COM", "com.example.chat.desktop"},
      {"my-chat.example", "example.my-chat.desktop"},
      {"1chat.example", "example._1chat.desktop"},
  }};
  for (const auto& [domain, id] : good) {
    ApplicationIdResult r = application_id_for_domain(domain);
    EXPECT_EQ(r.error, "") << domain;
    EXPECT_EQ(r.id, id) << domain;
  }
  // Empty labels, a trailing dot, spaces, slashes and non-ASCII letters are refused. The error
  // must mention "service domain".
  for (std::string_view bad : {"", ".", "corvalin..app", "corvalin.app.", "corvalin app",
                               "corvalin/app", "corvalín.app"}) {
    ApplicationIdResult r = application_id_for_domain(bad);
    EXPECT_EQ(r.id, "") << bad;
    EXPECT_NE(r.error.find("service domain"), std::string::npos) << bad;
  }
}

// Pins the compiled-in values, so this test must change whenever that configuration does.
TEST(AppConfig, CompiledConfigurationIsValid) {
  AppConfigResult r = compiled_app_config();
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.config.product_name, "corvalin");
  EXPECT_EQ(r.config.version, "0.3.1");
  EXPECT_EQ(r.config.start_url(), "corvalin-app://localhost/index.html");
  EXPECT_EQ(r.config.main_window.label, "main");
  EXPECT_EQ(r.config.main_window.width, 1280);
  EXPECT_EQ(r.config.main_window.min_height, 560);
}

TEST(AppConfig, BuildInfoScriptEscapesItsValues) {
  AppConfig config;
  config.api_origin = "https://api.example";
  // Quotes and a closing script tag inside a value. The test checks that the quotes come out
  // backslash-escaped in the generated script.
  config.ws_url = "wss://api.example/ws?a=\"b\"</script>";
  config.wc_relay_origin = "wss://relay.example";
  const std::string script = build_info_script(config);
  EXPECT_NE(script.find("\"apiOrigin\":\"https://api.example\""), std::string::npos) << script;
  EXPECT_NE(script.find("\\\"b\\\""), std::string::npos) << script;
  EXPECT_NE(script.find("__CORVALIN_BUILD__"), std::string::npos);
}

// ---- Brotli ----------------------------------------------------------------------------------

TEST(Brotli, RoundTripsAndRefusesDamagedStreams) {
  std::string large;
  // 200000 bytes of a varied pattern, large enough to span many Brotli blocks. The empty and
  // one-byte inputs cover the edge cases.
  for (int i = 0; i < 200000; ++i) large += static_cast<char>((i * 7919) % 251);
  for (const std::string& plain : {std::string(), std::string("a"), large}) {
    auto packed = brotli_compress(plain, 5);
    ASSERT_TRUE(packed);
    auto unpacked = brotli_decompress(*packed);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(*unpacked, plain);
  }
  auto packed = *brotli_compress(large, 5);
  // Decompression must refuse a stream cut in half, bytes after a complete stream, and data that
  // is not Brotli at all.
  EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() / 2))) << "truncated";
  EXPECT_FALSE(brotli_decompress(packed + "extra")) << "trailing bytes";
  EXPECT_FALSE(brotli_decompress("\xff\xff\xff\xff")) << "garbage";
}

}  // namespace

namespace {

TEST(Navigation, MainFrameStaysOnTheClient) {
  constexpr std::string_view origin = "corvalin-app://localhost";
  // Scheme and host compare case-insensitively, but the host must match exactly, so
  // "localhost.evil" is refused. about:blank stays. http, https and mailto go to the system. file,
  // javascript and an https link with no host are refused.
  const std::array<std::pair<std::string_view, NavigationVerdict>, 12> cases{{
      {"corvalin-app://localhost/index.html", NavigationVerdict::stay},
      {"corvalin-app://localhost", NavigationVerdict::stay},
      {"CORVALIN-APP://LOCALHOST/guest?x#y", NavigationVerdict::stay},
      {"about:blank", NavigationVerdict::stay},
      {"corvalin-app://localhost.evil/index.html", NavigationVerdict::refuse},
      {"corvalin-app://other/index.html", NavigationVerdict::refuse},
      {"https://example.org/page", NavigationVerdict::open_externally},
      {"http://example.org", NavigationVerdict::open_externally},
      {"mailto:someone@example.org", NavigationVerdict::open_externally},
      {"file:///etc/passwd", NavigationVerdict::refuse},
      {"javascript:alert(1)", NavigationVerdict::refuse},
      {"https://", NavigationVerdict::refuse},
  }};
  for (const auto& [uri, verdict] : cases) {
    EXPECT_EQ(main_frame_navigation(uri, origin), verdict) << uri;
  }
}

}  // namespace
