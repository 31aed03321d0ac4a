// User records and the own profile.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "api.hpp"
#include "credentials.hpp"
#include "router.hpp"
#include "store.hpp"

namespace corvalin {
namespace {

using nlohmann::json;

// The sizes are in bytes: 64 KiB for the key, 256 KiB for the serialised vault, and 1 MiB for the
// whole avatar data URL, prefix included.
constexpr std::size_t kMaxPublicKey = 64u << 10;
constexpr std::size_t kMaxVault = 256u << 10;
constexpr std::size_t kMaxAvatar = 1u << 20;

std::string checked_avatar(const json& value) {
  if (!value.is_string()) throw ApiError(400, "avatar must be a data URL or null");
  const auto& url = value.get_ref<const std::string&>();
  // The size is checked before the format, so an oversized value gets 413 even when it is
  // malformed.
  if (url.size() > kMaxAvatar) throw ApiError(413, "avatar is too large");
  static const char* prefixes[] = {"data:image/jpeg;base64,", "data:image/png;base64,", "data:image/webp;base64,"};
  // `rfind(p, 0) == 0` is a prefix test: it matches only at position 0.
  auto prefix = std::find_if(std::begin(prefixes), std::end(prefixes),
                             [&](const char* p) { return url.rfind(p, 0) == 0; });
  if (prefix == std::end(prefixes)) throw ApiError(400, "avatar must be a JPEG, PNG or WebP data URL");
  auto data = std::string_view(url).substr(std::string_view(*prefix).size());
  // Only the characters after the prefix are checked: any non-empty run of base64 letters, digits,
  // '+', '/' and '=' passes.
  bool base64 = !data.empty() && std::all_of(data.begin(), data.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  });
  if (!base64) throw ApiError(400, "avatar must be a JPEG, PNG or WebP data URL");
  return url;
}

std::optional<std::string> checked_crypto_address(const json& value) {
  if (!value.is_string()) throw ApiError(400, "cryptoAddress must be a text");
  const auto& address = value.get_ref<const std::string&>();
  // An empty string yields nullopt, which update_profile stores as NULL and so clears the address.
  if (address.empty()) return std::nullopt;
  bool plain = address.size() <= 128 && std::all_of(address.begin(), address.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  if (!plain) throw ApiError(400, "cryptoAddress must be an address");
  return address;
}

// Up to 256 bytes are read, space, tab, CR and LF are trimmed from both ends, and then the name
// must fit in 64 bytes; for example "  Bob  " becomes "Bob".
std::string checked_display_name(const json& body) {
  const auto& raw = require_text(body, "displayName", 256);
  auto first = raw.find_first_not_of(" \t\r\n");
  auto last = raw.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) throw ApiError(400, "displayName must not be empty");
  auto name = raw.substr(first, last - first + 1);
  if (name.size() > 64) throw ApiError(400, "displayName is too long");
  return name;
}

HttpResponse update_profile(Services& s, RouteContext& ctx) {
  const auto& body = ctx.body();
  std::optional<std::string> public_key, vault, display_name;
  // The outer optional records whether the field was sent; an empty inner value means store NULL.
  std::optional<std::optional<std::string>> avatar, crypto_address;
  if (body.contains("publicKey")) public_key = checked_public_key(body["publicKey"]);
  // A null vault is ignored rather than cleared, and a null publicKey fails validation; only
  // avatar and cryptoAddress can be reset.
  if (body.contains("vault") && !body["vault"].is_null()) vault = checked_vault(body["vault"]);
  if (body.contains("displayName")) display_name = checked_display_name(body);
  if (body.contains("avatar"))
    avatar = body["avatar"].is_null() ? std::optional<std::string>() : checked_avatar(body["avatar"]);
  if (body.contains("cryptoAddress")) crypto_address = checked_crypto_address(body["cryptoAddress"]);

  const auto& me = ctx.caller->user_id;
  // Every field is validated before this transaction starts, so one bad field rejects the whole
  // request before anything is written.
  auto record = s.store.call([&](Tx& tx) {
    if (public_key)
      tx.db.query("UPDATE users SET public_key = ? WHERE user_id = ?").bind(1, *public_key).bind(2, me).run();
    // The vault is shared by all the account's devices: the first one stays.
    if (vault)
      tx.db.query("UPDATE users SET vault = ? WHERE user_id = ? AND vault IS NULL").bind(1, *vault).bind(2, me).run();
    if (display_name)
      tx.db.query("UPDATE users SET display_name = ? WHERE user_id = ?").bind(1, *display_name).bind(2, me).run();
    if (avatar) tx.db.query("UPDATE users SET avatar = ? WHERE user_id = ?").bind(1, *avatar).bind(2, me).run();
    if (crypto_address)
      tx.db.query("UPDATE users SET crypto_address = ? WHERE user_id = ?").bind(1, *crypto_address).bind(2, me).run();
    // The record is read back in the same transaction, so the answer shows the values as they were
    // just written, including a vault update that was skipped.
    return load_user_record(tx, me);
  });
  if (!record) throw ApiError(404, "user not found");
  return json_response(200, record->dump());
}

}  // namespace

// Shared with the other route files; it returns a reference into `body`, and the limit counts
// bytes.
const std::string& require_text(const json& body, const char* name, std::size_t max_size) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) throw ApiError(400, std::string(name) + " must be a text");
  const auto& value = it->get_ref<const std::string&>();
  if (value.size() > max_size) throw ApiError(400, std::string(name) + " is too long");
  return value;
}

// The only format check is that the armor header appears somewhere in the text and that it fits in
// 64 KiB.
std::string checked_public_key(const json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().size() > kMaxPublicKey ||
      value.get_ref<const std::string&>().find("-----BEGIN PGP PUBLIC KEY BLOCK-----") == std::string::npos)
    throw ApiError(400, "publicKey must be an armored OpenPGP public key");
  return value.get<std::string>();
}

// Opaque to the service: kept as the JSON it arrived as and handed back unchanged.
std::string checked_vault(const json& value) {
  if (!value.is_object() && !value.is_string()) throw ApiError(400, "vault must be an object");
  // The size is measured after serialisation, so escapes and quotes count; for example, the text
  // ab is stored as "ab", which is 4 bytes.
  auto text = value.dump();
  if (text.size() > kMaxVault) throw ApiError(413, "vault is too large");
  return text;
}

// Returns null when there is no row. A NULL avatar, crypto address or expiry becomes JSON null,
// while a NULL key reads as empty text; the vault is never included.
std::unique_ptr<json> load_user_record(Tx& tx, const std::string& user_id) {
  auto q = tx.db.query(
      "SELECT user_id, display_name, avatar, public_key, crypto_address, guest, guest_expires_at "
      "FROM users WHERE user_id = ?");
  q.bind(1, user_id);
  if (!q.step()) return nullptr;
  auto optional = [&](int column) -> json { return q.is_null(column) ? json(nullptr) : json(q.text(column)); };
  return std::make_unique<json>(json{
      {"userId", q.text(0)},
      {"displayName", q.text(1)},
      {"avatar", optional(2)},
      {"publicKey", q.text(3)},
      {"cryptoAddress", optional(4)},
      {"guest", q.integer(5) != 0},
      {"guestExpiresAt", q.is_null(6) ? json(nullptr) : json(q.integer(6))},
  });
}

void add_profile_routes(Router& router, Services& s) {
  router.add("GET", "/api/users/:userId", Access::signed_in, [&s](RouteContext& ctx) {
    // The path parameter goes through the same normalising and validation as a registered id, so
    // "Alice" finds "alice".
    auto user_id = normalise_user_id(ctx.params[0]);
    if (!is_valid_user_id(user_id)) throw ApiError(400, "invalid userId");
    auto record = s.store.call([&](Tx& tx) { return load_user_record(tx, user_id); });
    if (!record) throw ApiError(404, "user not found");
    return json_response(200, record->dump());
  });
  router.add("POST", "/api/profile", Access::signed_in, [&s](RouteContext& ctx) { return update_profile(s, ctx); });
}

}  // namespace corvalin
