#pragma once
// Command-line settings of the service. Parsing is pure so that it can be tested without sockets.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvalin {

enum class HashCost { interactive, moderate, minimal };

struct Options {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8080;
  std::string data_dir = "./var";
  std::string web_root = "./client";
  std::vector<std::string> allow_origins;
  std::string tls_cert;
  std::string tls_key;
  unsigned threads = 0;  // 0: one per core
  HashCost hash_cost = HashCost::interactive;
  std::string ice_servers_json = "[]";
  std::string walletconnect_project_id;
  std::vector<std::string> csp_connect = {"wss://relay.walletconnect.org", "https://*.walletconnect.org",
                                          "https://*.walletconnect.com", "https://mainnet.base.org"};
  // A 12 MiB attachment grows to about 17 MiB as armored ciphertext; 24 MiB leaves room for the
  // OpenPGP framing and the JSON around it.
  std::size_t ws_max_frame = 24u << 20;
  // A reader that lets this much pile up is cut off; its messages wait in the outbox.
  std::size_t ws_queue_limit = 64u << 20;
  double ws_rate = 200;     // frames per second, sustained
  double ws_burst = 2000;   // frames at once (a reconnect re-sends every pending message)
  bool show_help = false;
};

struct OptionsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Options parse_options(const std::vector<std::string>& args);
std::string usage_text();

}  // namespace corvalin
