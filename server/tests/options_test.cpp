/*
 * Checks command-line parsing in three ways. With no arguments it must give the local defaults,
 * every flag must land in its field, and each malformed input must throw an OptionsError whose
 * message names the offending flag.
 */
#include <gtest/gtest.h>

#include "options.hpp"

using namespace corvalin;

TEST(Options, DefaultsMatchTheLocalSetup) {
  auto o = parse_options({});
  EXPECT_EQ(o.listen_host, "127.0.0.1");
  EXPECT_EQ(o.listen_port, 8080);
  EXPECT_EQ(o.data_dir, "./var");
  EXPECT_EQ(o.web_root, "./client");
  EXPECT_TRUE(o.allow_origins.empty());
}

TEST(Options, ReadsEverySetting) {
  // Port 0 is accepted, and --allow-origin may repeat, with each value appended in order.
  auto o = parse_options({"--listen", "0.0.0.0:0", "--data", "/tmp/d", "--web-root", "web", "--allow-origin",
                          "corvalin-app://localhost", "--allow-origin", "http://a.test:9", "--ice-servers",
                          R"([{"urls":"stun:s.test"}])", "--password-hash-cost", "minimal", "--ws-rate", "5"});
  EXPECT_EQ(o.listen_host, "0.0.0.0");
  EXPECT_EQ(o.listen_port, 0);
  EXPECT_EQ(o.data_dir, "/tmp/d");
  EXPECT_EQ(o.web_root, "web");
  ASSERT_EQ(o.allow_origins.size(), 2u);
  EXPECT_EQ(o.allow_origins[0], "corvalin-app://localhost");
  EXPECT_EQ(o.ice_servers_json, R"([{"urls":"stun:s.test"}])");
  EXPECT_EQ(o.hash_cost, HashCost::minimal);
  EXPECT_EQ(o.ws_rate, 5);
}

TEST(Options, RefusesBadInputWithTheFlagNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  // The cases cover a host without a port, a port above 65535, a non-numeric port, a flag missing
  // its value and an unknown flag. They also cover an origin with a trailing slash, an ICE list
  // given as an object, and a TLS certificate without its key, where the message must name
  // --tls-key.
  const Case cases[] = {
      {{"--listen", "nohost"}, "--listen"},
      {{"--listen", "127.0.0.1:99999"}, "--listen"},
      {{"--listen", "127.0.0.1:8x"}, "--listen"},
      {{"--data"}, "--data needs a value"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--allow-origin", "corvalin-app://localhost/"}, "--allow-origin"},
      {{"--ice-servers", "{}"}, "--ice-servers"},
      {{"--tls-cert", "c.pem"}, "--tls-key"},
      {{"--password-hash-cost", "none"}, "--password-hash-cost"},
  };
  for (const auto& c : cases) {
    try {
      parse_options(c.args);
      // This line is reached only if parsing returned, which counts as a failure; any other
      // exception type escapes the loop and fails the test.
      ADD_FAILURE() << "accepted " << c.args[0];
    } catch (const OptionsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}
