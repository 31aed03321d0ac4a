/*
 * Turns one client frame into the frame its recipient gets. handle_frame scans the text once and
 * answers frames that are not JSON, not an object or have no text `type` with an error frame.
 * dispatch then picks a handler by type. Handlers read their fields through string_field,
 * text_field and recipient_field, which throw Refusal on bad input; handle_frame catches it and
 * replies with an error frame. Each outgoing frame is written by hand with `from` taken from
 * ctx.user_id(), then handed to the post office, and the ciphertext goes in as its raw JSON
 * string.
 */
#include "frames.hpp"

#include "credentials.hpp"
#include "frame_scan.hpp"
#include "post_office.hpp"
#include "router.hpp"

namespace corvalin {
namespace {

// The only exception handle_frame catches; its text becomes the error frame's message, and any
// other exception leaves handle_frame.
struct Refusal {
  std::string text;
};

// Returns the scanned value itself, pointing into the frame's text, so callers can carry its raw
// form. For the 64 limit, a raw text of 60 characters between the quotes passes without counting,
// while one of 70 is counted and refused only if it still exceeds 64 once unescaped.
const ScannedValue& string_field(const ScannedFrame& frame, const char* name, std::size_t max_size) {
  const auto* value = frame.find(name);
  if (!value || !value->is_string()) throw Refusal{std::string(name) + " must be a text"};
  if (value->text_empty()) throw Refusal{std::string(name) + " must not be empty"};
  // The limits are on the unescaped text. Unescaping never lengthens a text, so only a raw text
  // over the limit needs counting.
  if (value->raw().size() - 2 > max_size && value->text_size() > max_size)
    throw Refusal{std::string(name) + " is too long"};
  return *value;
}

// The copy happens only after string_field's size check, so it is bounded by max_size.
std::string text_field(const ScannedFrame& frame, const char* name, std::size_t max_size) {
  return string_field(frame, name, max_size).text();
}

// The relay routes by user id, and user ids are lower case everywhere.
std::string recipient_field(const ScannedFrame& frame, const char* name = "to") {
  // The 64 limit applies before normalising, and the validity check sees the normalised form the
  // relay routes by.
  auto id = normalise_user_id(text_field(frame, name, 64));
  if (!is_valid_user_id(id)) throw Refusal{std::string(name) + " is not a user id"};
  return id;
}

// Bounds message ids and paymentId, and also which ids handle_frame echoes back in error frames.
constexpr std::size_t kMaxIdSize = 200;
// 1 << 30 is 1073741824 bytes.
constexpr std::size_t kMaxCiphertext = std::size_t{1} << 30;  // the frame limit is the real bound

// The relayed frames are written out directly, keys in the order nlohmann's dump() sorts them.
// The ciphertext goes in as the JSON string text it arrived as: the same value, never unescaped
// and escaped again.
void append_field(std::string& out, std::string_view key, std::string_view value) {
  // The first field opens the object and later ones are prefixed by a comma, so `out` must be
  // empty or already open, and callers close it with '}'.
  out.push_back(out.empty() ? '{' : ',');
  append_json_string(out, key);
  out.push_back(':');
  append_json_string(out, value);
}

void append_raw_field(std::string& out, std::string_view key, std::string_view raw_value) {
  out.push_back(out.empty() ? '{' : ',');
  append_json_string(out, key);
  out.push_back(':');
  // Appended unchanged, so raw_value must already be valid JSON, as a scanned string's raw text
  // is.
  out.append(raw_value);
}

// message, edit, delete_msg, reaction: the ciphertext first, then who and which.
std::string carried_frame(const ScannedValue& ciphertext, const std::string& from, const std::string& id) {
  std::string out;
  // The 128 covers keys and punctuation, so a large ciphertext is normally copied into `out` once.
  out.reserve(ciphertext.raw().size() + id.size() + from.size() + 128);
  append_raw_field(out, "ciphertext", ciphertext.raw());
  append_field(out, "from", from);
  append_field(out, "id", id);
  return out;
}

void on_message(FrameContext& ctx, const ScannedFrame& frame, const std::string& id) {
  auto to = recipient_field(frame);
  const auto& ciphertext = string_field(frame, "ciphertext", kMaxCiphertext);
  // The payment status report is the one message whose meta the relay may see.
  std::string payment_id, status;
  // When `kind` is absent the frame is relayed without kind or meta.
  const auto* kind = frame.find("kind");
  if (kind) {
    if (!kind->is_string() || !kind->text_is("payment_status")) throw Refusal{"kind must be \"payment_status\""};
    const auto* meta_value = frame.find("meta");
    if (!meta_value || !meta_value->is_object()) throw Refusal{"meta must be an object"};
    // meta is scanned again as a frame of its own; its raw text lies inside the original text, so
    // the views stay valid while that text does.
    ScannedFrame meta(meta_value->raw());
    payment_id = text_field(meta, "paymentId", kMaxIdSize);
    status = text_field(meta, "status", 64);
  }
  // Keys come out as ciphertext, from, id, kind, meta, type, with paymentId before status inside
  // meta.
  std::string out = carried_frame(ciphertext, ctx.user_id(), id);
  if (kind) {
    append_field(out, "kind", "payment_status");
    out.append(",\"meta\":{\"paymentId\":");
    append_json_string(out, payment_id);
    out.append(",\"status\":");
    append_json_string(out, status);
    out.push_back('}');
  }
  out.append(",\"type\":\"message\"}");
  ctx.post_office().send_message(ctx.mailbox(), ctx.user_id(), to, id, frame_text(std::move(out)));
}

// Output keys are at (server time in ms), from, id, status, type.
void on_receipt(FrameContext& ctx, const ScannedFrame& frame, const std::string& id) {
  auto to = recipient_field(frame);
  auto status = text_field(frame, "status", 16);
  if (status != "delivered" && status != "read") throw Refusal{"status must be \"delivered\" or \"read\""};
  // Checked after `to` and `status`, so a bad one of those is refused first.
  if (frame.contains("groupId")) throw Refusal{"unknown group"};
  std::string out = "{\"at\":" + std::to_string(now_ms());
  append_field(out, "from", ctx.user_id());
  append_field(out, "id", id);
  append_field(out, "status", status);
  out.append(",\"type\":\"receipt\"}");
  ctx.post_office().receipt(ctx.mailbox(), ctx.user_id(), to, id, status, frame_text(std::move(out)));
}

// edit, delete_msg and reaction share one shape.
void on_message_change(FrameContext& ctx, const std::string& type, const ScannedFrame& frame, const std::string& id) {
  // Checked before anything else, so a group frame is refused as an unknown group even when `to`
  // is invalid.
  if (frame.contains("groupId")) throw Refusal{"unknown group"};
  auto to = recipient_field(frame);
  const auto& ciphertext = string_field(frame, "ciphertext", kMaxCiphertext);
  std::string out = carried_frame(ciphertext, ctx.user_id(), id);
  append_field(out, "type", type);
  out.push_back('}');
  ctx.post_office().relay_queued(ctx.mailbox(), ctx.user_id(), to, type, id, frame_text(std::move(out)));
}

// isTyping is required; only the boolean is passed on, and the frame is relayed live with an empty
// id.
void on_typing(FrameContext& ctx, const ScannedFrame& frame) {
  auto to = recipient_field(frame);
  const auto* is_typing = frame.find("isTyping");
  if (!is_typing || !is_typing->is_boolean()) throw Refusal{"isTyping must be true or false"};
  std::string out;
  append_field(out, "from", ctx.user_id());
  out.append(is_typing->is_true() ? ",\"isTyping\":true" : ",\"isTyping\":false");
  out.append(",\"type\":\"typing\"}");
  ctx.post_office().relay_live(ctx.mailbox(), to, "typing", "", frame_text(std::move(out)));
}

void on_call_signal(FrameContext& ctx, const ScannedFrame& frame) {
  auto to = recipient_field(frame);
  const auto& ciphertext = string_field(frame, "ciphertext", kMaxCiphertext);
  bool ring = false;
  // ring is optional; only true is written, so an absent ring and a false one give the same frame.
  if (const auto* ring_value = frame.find("ring")) {
    if (!ring_value->is_boolean()) throw Refusal{"ring must be true or false"};
    ring = ring_value->is_true();
  }
  std::string out;
  out.reserve(ciphertext.raw().size() + ctx.user_id().size() + 64);
  append_raw_field(out, "ciphertext", ciphertext.raw());
  append_field(out, "from", ctx.user_id());
  if (ring) out.append(",\"ring\":true");
  out.append(",\"type\":\"call_signal\"}");
  ctx.post_office().relay_live(ctx.mailbox(), to, "call_signal", "", frame_text(std::move(out)));
}

// Message-like types read `id` before calling their handler, so a missing or bad id is refused
// before any other field.
void dispatch(FrameContext& ctx, const std::string& type, const ScannedFrame& frame) {
  if (type == "auth") {
    const auto* token = frame.find("token");
    // A bad token is answered with auth_error directly instead of a Refusal, so no error frame is
    // sent.
    if (!token || !token->is_string() || token->text_empty() || token->text_size() > 256) {
      ctx.reply(R"({"type":"auth_error"})");
      return;
    }
    ctx.post_office().attach(ctx.mailbox(), token->text());
    return;
  }
  // Every type but auth needs a signed-in connection.
  if (ctx.user_id().empty()) throw Refusal{"not authenticated"};
  if (type == "message") {
    on_message(ctx, frame, text_field(frame, "id", kMaxIdSize));
  } else if (type == "receipt") {
    on_receipt(ctx, frame, text_field(frame, "id", kMaxIdSize));
  } else if (type == "edit" || type == "delete_msg" || type == "reaction") {
    on_message_change(ctx, type, frame, text_field(frame, "id", kMaxIdSize));
  } else if (type == "typing") {
    on_typing(ctx, frame);
  } else if (type == "call_signal") {
    on_call_signal(ctx, frame);
  } else if (type == "wipe") {
    auto to = recipient_field(frame);
    std::string out;
    append_field(out, "from", ctx.user_id());
    out.append(",\"type\":\"wipe\"}");
    // Queued like message changes, but with no id.
    ctx.post_office().relay_queued(ctx.mailbox(), ctx.user_id(), to, type, "", frame_text(std::move(out)));
  } else if (type == "presence_status") {
    auto state = text_field(frame, "state", 16);
    if (state != "active" && state != "away") throw Refusal{"state must be \"active\" or \"away\""};
    ctx.post_office().presence_status(ctx.mailbox(), state == "active");
  } else if (type == "presence") {
    // The user asked about is read from `of` instead of `to`.
    ctx.post_office().probe_presence(ctx.mailbox(), recipient_field(frame, "of"));
  } else if (type == "group_message" || type == "group_typing") {
    throw Refusal{"unknown group"};
  } else {
    throw Refusal{"unknown frame type"};
  }
}

constexpr std::size_t kMaxNamedType = 32;

}  // namespace

// The three early answers carry an empty type and id and never reach dispatch.
void handle_frame(FrameContext& ctx, std::string_view text) {
  ScannedFrame frame(text);
  if (!frame.is_json()) {
    ctx.reply(error_frame("", "", "frame is not JSON"));
    return;
  }
  if (!frame.is_object()) {
    ctx.reply(error_frame("", "", "frame must be a JSON object"));
    return;
  }
  const auto* type_value = frame.find("type");
  if (!type_value || !type_value->is_string()) {
    ctx.reply(error_frame("", "", "type must be a text"));
    return;
  }
  // Error frames name a type of at most 32 characters and no frame type is longer, so a longer
  // one goes the way of an empty one and is never copied out.
  std::string type = type_value->text_size() <= kMaxNamedType ? type_value->text() : std::string();
  try {
    // A type longer than 32 reaches dispatch as empty, so it is refused as "not authenticated"
    // before auth and as "unknown frame type" after it.
    dispatch(ctx, type, frame);
  } catch (const Refusal& r) {
    std::string id;
    // The id is echoed only when it is a text of at most 200 characters once unescaped; otherwise
    // the error frame carries an empty id.
    if (const auto* id_value = frame.find("id"); id_value && id_value->is_string() && id_value->text_size() <= kMaxIdSize)
      id = id_value->text();
    ctx.reply(error_frame(type, id, r.text));
  }
}

}  // namespace corvalin
