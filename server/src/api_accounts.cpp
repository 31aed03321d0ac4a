// Accounts and sessions: register, login, logout and the session list.
#include <nlohmann/json.hpp>

#include "api.hpp"
#include "credentials.hpp"
#include "post_office.hpp"
#include "router.hpp"
#include "store.hpp"

namespace corvalin {
namespace {

using nlohmann::json;

// Caps the password size in bytes before it reaches the slow hash; both routes enforce it, but
// only registration also enforces kMinPassword, so login accepts any password up to this size.
constexpr std::size_t kMaxPassword = 1024;
constexpr std::size_t kMinPassword = 6;

// Result of open_session: the plain token to hand to the client, plus the ids of the sessions that
// this sign-in removed.
struct NewSession {
  std::string token;
  std::vector<std::string> ended;  // the account's other sessions, ended by this sign-in
};

// One active device per account: a new session ends every other one, and their live
// connections hear `session_revoked`.
NewSession open_session(Tx& tx, PostOffice& post_office, const std::string& user_id) {
  NewSession s;
  auto issued = issue_token();
  s.token = issued.token;
  // 16 random bytes give a 32-character hex id; the session row stores this id and only the hash
  // of the token, never the token itself.
  auto session_id = random_hex(16);
  {
    // The ids are collected before the DELETE so the post office can still be told which sessions
    // ended.
    auto q = tx.db.query("SELECT id FROM sessions WHERE user_id = ?");
    q.bind(1, user_id);
    while (q.step()) s.ended.push_back(q.text(0));
  }
  tx.db.query("DELETE FROM sessions WHERE user_id = ?").bind(1, user_id).run();
  auto now = now_ms();
  tx.db.query("INSERT INTO sessions(id, user_id, token_hash, created_at, last_used) VALUES (?, ?, ?, ?, ?)")
      .bind(1, session_id).bind(2, user_id).bind(3, issued.token_hash).bind(4, now).bind(5, now).run();
  // Runs only once the transaction commits, so a rolled-back sign-in leaves other devices
  // connected; the ids are captured by copy because `s` is returned.
  if (!s.ended.empty()) tx.after_commit([&post_office, ended = s.ended] { post_office.end_sessions(ended, true); });
  return s;
}

// The returned reference points into `body` and stays valid only while the body lives; the size is
// counted in bytes, and a missing or non-text field gives 400.
const std::string& require_password(const json& body) {
  auto it = body.find("password");
  if (it == body.end() || !it->is_string()) throw ApiError(400, "password must be a text");
  const auto& password = it->get_ref<const std::string&>();
  if (password.size() > kMaxPassword) throw ApiError(400, "password is too long");
  return password;
}

// Only normalises the id; do_register validates it afterwards, while do_login does not, so a
// malformed id there simply matches no row.
std::string require_user_id_text(const json& body) {
  auto it = body.find("userId");
  if (it == body.end() || !it->is_string()) throw ApiError(400, "invalid userId");
  return normalise_user_id(it->get_ref<const std::string&>());
}

HttpResponse do_register(Services& s, RouteContext& ctx) {
  const auto& body = ctx.body();
  auto user_id = require_user_id_text(body);
  if (!is_valid_user_id(user_id)) throw ApiError(400, "invalid userId");
  const auto& password = require_password(body);
  if (password.size() < kMinPassword) throw ApiError(400, "password must have at least 6 characters");
  // The display name defaults to the normalised id; an absent or null field keeps that default,
  // and any other value must be text of at most 64 bytes.
  std::string display_name = user_id;
  if (auto it = body.find("displayName"); it != body.end() && !it->is_null()) {
    display_name = require_text(body, "displayName", 64);
  }
  // A missing publicKey becomes a JSON null, which checked_public_key rejects, so registration
  // always needs a key.
  auto public_key = checked_public_key(body.contains("publicKey") ? body["publicKey"] : json());
  std::optional<std::string> vault;
  if (auto it = body.find("vault"); it != body.end() && !it->is_null()) vault = checked_vault(*it);

  // Hashing is slow by design; it runs before the writer is involved.
  auto password_hash = hash_password(password, s.options.hash_cost);
  auto token = s.store.call([&](Tx& tx) -> std::optional<std::string> {
    // The existence check and the INSERT share one transaction; returning nullopt here becomes the
    // 409 below.
    if (tx.db.query("SELECT 1 FROM users WHERE user_id = ?").bind(1, user_id).step()) return std::nullopt;
    tx.db.query("INSERT INTO users(user_id, display_name, password_hash, public_key, vault, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, user_id).bind(2, display_name).bind(3, password_hash).bind(4, public_key).bind(5, vault)
        .bind(6, now_ms()).run();
    // The session opens in the same transaction, so the account and its first token commit
    // together or not at all.
    return open_session(tx, s.post_office, user_id).token;
  });
  if (!token) throw ApiError(409, "username taken");
  return json_response(200, json{{"token", *token}, {"userId", user_id}, {"displayName", display_name},
                                 {"avatar", nullptr}}.dump());
}

HttpResponse do_login(Services& s, RouteContext& ctx) {
  const auto& body = ctx.body();
  auto user_id = require_user_id_text(body);
  const auto& password = require_password(body);
  struct Account {
    std::string password_hash;
  };
  auto account = s.store.call([&](Tx& tx) -> std::optional<Account> {
    // Guest rows are excluded, so a guest id is answered exactly like an unknown one.
    auto q = tx.db.query("SELECT password_hash FROM users WHERE user_id = ? AND guest = 0");
    q.bind(1, user_id);
    if (!q.step()) return std::nullopt;
    return Account{q.text(0)};
  });
  if (!account) {
    // Unknown logins still pay for one hash check and get the same 401 as a wrong password.
    burn_password_check(password, s.options.hash_cost);
    throw ApiError(401, "invalid credentials");
  }
  if (!verify_password(account->password_hash, password)) throw ApiError(401, "invalid credentials");
  // A second transaction runs after the slow verification, so the account is looked up again and
  // may be gone.
  auto answer = s.store.call([&](Tx& tx) -> std::optional<json> {
    auto record = load_user_record(tx, user_id);
    if (!record) return std::nullopt;  // deleted in between
    json out{{"token", open_session(tx, s.post_office, user_id).token},
             {"userId", user_id},
             {"publicKey", (*record)["publicKey"]},
             {"displayName", (*record)["displayName"]},
             {"avatar", (*record)["avatar"]}};
    auto v = tx.db.query("SELECT vault FROM users WHERE user_id = ?");
    v.bind(1, user_id);
    // The vault is stored as JSON text and parsed back here; when the column is NULL the key is
    // left out of the answer.
    if (v.step() && !v.is_null(0)) out["vault"] = json::parse(v.text(0));
    return out;
  });
  if (!answer) throw ApiError(401, "invalid credentials");
  return json_response(200, answer->dump());
}

// Ends sessions of the caller's account (all but the caller's own when `keep` is set) and closes
// their live connections. Returns how many ended.
int end_sessions(Services& s, const Caller& caller, const std::optional<std::string>& only,
                 const std::optional<std::string>& keep) {
  // With `only` set, just that id can end; with `keep` set, every id but that one ends; with
  // neither, all of the caller's sessions end. Only the caller's own rows are ever selected.
  return s.store.call([&](Tx& tx) {
    std::vector<std::string> ended;
    auto q = tx.db.query("SELECT id FROM sessions WHERE user_id = ?");
    q.bind(1, caller.user_id);
    while (q.step()) {
      auto id = q.text(0);
      if ((only && id != *only) || (keep && id == *keep)) continue;
      ended.push_back(id);
    }
    for (const auto& id : ended) tx.db.query("DELETE FROM sessions WHERE id = ?").bind(1, id).run();
    if (!ended.empty())
      tx.after_commit([&post_office = s.post_office, ended] { post_office.end_sessions(ended, false); });
    return static_cast<int>(ended.size());
  });
}

}  // namespace

void add_account_routes(Router& router, Services& s) {
  router.add("POST", "/api/register", Access::open, [&s](RouteContext& ctx) { return do_register(s, ctx); });
  router.add("POST", "/api/login", Access::open, [&s](RouteContext& ctx) { return do_login(s, ctx); });
  router.add("POST", "/api/logout", Access::signed_in, [&s](RouteContext& ctx) {
    // Logout passes the caller's own session as `only`, so the other devices stay signed in.
    end_sessions(s, *ctx.caller, ctx.caller->session_id, std::nullopt);
    return json_response(200, R"({"ok":true})");
  });
  router.add("GET", "/api/sessions", Access::signed_in, [&s](RouteContext& ctx) {
    auto rows = s.store.call([&](Tx& tx) {
      json list = json::array();
      // Sessions are listed most recently used first, and the caller's own session is flagged as
      // current.
      auto q = tx.db.query("SELECT id, last_used, created_at FROM sessions WHERE user_id = ? ORDER BY last_used DESC");
      q.bind(1, ctx.caller->user_id);
      while (q.step())
        list.push_back({{"id", q.text(0)},
                        {"current", q.text(0) == ctx.caller->session_id},
                        {"lastUsed", q.integer(1)},
                        {"createdAt", q.integer(2)}});
      return list;
    });
    return json_response(200, rows.dump());
  });
  router.add("DELETE", "/api/sessions/:id", Access::signed_in, [&s](RouteContext& ctx) {
    // An id that is unknown or belongs to another account matches no row, so both cases give 404.
    if (end_sessions(s, *ctx.caller, ctx.params[0], std::nullopt) == 0) throw ApiError(404, "session not found");
    return json_response(200, R"({"ok":true})");
  });
  router.add("POST", "/api/sessions/revoke-others", Access::signed_in, [&s](RouteContext& ctx) {
    // Passing the caller's session as `keep` ends all the others; the answer reports how many
    // ended.
    int killed = end_sessions(s, *ctx.caller, std::nullopt, ctx.caller->session_id);
    return json_response(200, json{{"killed", killed}}.dump());
  });
}

}  // namespace corvalin
