/*
 * Turns the argument list into an Options value without touching sockets or files, and throws
 * OptionsError for an unknown flag, a missing value or an out-of-range number. Each flag sets one
 * field, except --allow-origin and --csp-connect, which append to a list. A repeated scalar flag
 * therefore keeps its last value. Checks that span several fields run only after every argument
 * has been read.
 */
#include "options.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

namespace corvalin {
namespace {

// from_chars takes only plain decimal digits, and end must reach the string's end. So '80' gives
// 80, while '80x', '-1', '+1' and an empty string all throw, as does anything above max.
std::uint64_t parse_number(const std::string& flag, const std::string& text, std::uint64_t max) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max)
    throw OptionsError(flag + ": not a number in range: " + text);
  return value;
}

void parse_listen(const std::string& text, Options& o) {
  // Splitting at the last colon lets IPv6 hosts keep their own colons: [::1]:9000 gives host [::1]
  // and port 9000. A leading colon means an empty host and is refused.
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw OptionsError("--listen wants HOST:PORT, got " + text);
  std::string host = text.substr(0, colon);
  // Brackets come off only when something lies between them, so make_address receives ::1 rather
  // than [::1].
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  o.listen_host = host;
  o.listen_port = static_cast<std::uint16_t>(parse_number("--listen", text.substr(colon + 1), 65535));
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // value advances i past the argument it returns, and the loop's ++i then moves to the next
    // flag. A flag in last position throws instead of reading past the end.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw OptionsError(flag + " needs a value");
      return args[++i];
    };
    if (flag == "--help" || flag == "-h") o.show_help = true;
    else if (flag == "--listen") parse_listen(value(), o);
    else if (flag == "--data") o.data_dir = value();
    else if (flag == "--web-root") o.web_root = value();
    else if (flag == "--allow-origin") {
      const auto& origin = value();
      if (origin.empty() || origin.back() == '/' || origin.find("://") == std::string::npos)
        throw OptionsError("--allow-origin wants scheme://host[:port], got " + origin);
      o.allow_origins.push_back(origin);
    } else if (flag == "--tls-cert") o.tls_cert = value();
    else if (flag == "--tls-key") o.tls_key = value();
    else if (flag == "--threads") o.threads = static_cast<unsigned>(parse_number(flag, value(), 256));
    else if (flag == "--password-hash-cost") {
      const auto& cost = value();
      if (cost == "interactive") o.hash_cost = HashCost::interactive;
      else if (cost == "moderate") o.hash_cost = HashCost::moderate;
      else if (cost == "minimal") o.hash_cost = HashCost::minimal;
      else throw OptionsError("--password-hash-cost wants interactive, moderate or minimal");
    } else if (flag == "--ice-servers") {
      const auto& text = value();
      // The non-throwing parse returns a discarded value on bad JSON. Re-dumping stores the list
      // in compact form.
      auto parsed = nlohmann::json::parse(text, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_array()) throw OptionsError("--ice-servers wants a JSON list");
      o.ice_servers_json = parsed.dump();
    } else if (flag == "--walletconnect-project-id") o.walletconnect_project_id = value();
    else if (flag == "--csp-connect") o.csp_connect.push_back(value());
    else if (flag == "--ws-max-frame") o.ws_max_frame = parse_number(flag, value(), 1ull << 30);
    else if (flag == "--ws-queue-limit") o.ws_queue_limit = parse_number(flag, value(), 1ull << 34);
    else if (flag == "--ws-rate") o.ws_rate = static_cast<double>(parse_number(flag, value(), 10'000'000));
    else if (flag == "--ws-burst") o.ws_burst = static_cast<double>(parse_number(flag, value(), 10'000'000));
    else throw OptionsError("unknown option " + flag);
  }
  // The certificate and key must be given together; main builds a TLS context only when the
  // certificate path is non-empty.
  if (o.tls_cert.empty() != o.tls_key.empty()) throw OptionsError("--tls-cert and --tls-key go together");
  // parse_number already refuses negatives, so only an explicit 0 fails here; the defaults of 200
  // and 2000 pass.
  if (o.ws_rate < 1 || o.ws_burst < 1) throw OptionsError("--ws-rate and --ws-burst must be at least 1");
  return o;
}

std::string usage_text() {
  return R"(usage: corvalin-server [options]
  --listen HOST:PORT          address to accept on (default 127.0.0.1:8080; port 0 picks a free port)
  --data DIR                  database and files (default ./var)
  --web-root DIR              the client/ tree served as the web build (default ./client)
  --allow-origin ORIGIN       an origin allowed by CORS, repeatable (e.g. corvalin-app://localhost)
  --tls-cert FILE --tls-key FILE   serve HTTPS and WSS (PEM certificate chain and key)
  --threads N                 I/O threads (default: one per core)
  --password-hash-cost C      argon2id limits: interactive (default), moderate, or minimal (tests only)
  --ice-servers JSON          the list answered by GET /api/ice (default [])
  --walletconnect-project-id ID   answered by GET /api/config
  --csp-connect SOURCE        an extra connect-src source for the web build's documents, repeatable
  --ws-max-frame BYTES        largest accepted WebSocket frame (default 24 MiB)
  --ws-queue-limit BYTES      outgoing bytes a slow reader may hold up before it is cut off (default 64 MiB)
  --ws-rate N --ws-burst N    frames per second and burst per connection before rate_limited
)";
}

}  // namespace corvalin
