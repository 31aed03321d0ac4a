#include "frames.hpp"

#include <nlohmann/json.hpp>

#include "credentials.hpp"
#include "post_office.hpp"
#include "router.hpp"

namespace corvalin {
namespace {

using nlohmann::json;

struct Refusal {
  std::string text;
};

const std::string& text_field(const json& frame, const char* name, std::size_t max_size) {
  auto it = frame.find(name);
  if (it == frame.end() || !it->is_string()) throw Refusal{std::string(name) + " must be a text"};
  const auto& value = it->get_ref<const std::string&>();
  if (value.empty()) throw Refusal{std::string(name) + " must not be empty"};
  if (value.size() > max_size) throw Refusal{std::string(name) + " is too long"};
  return value;
}

// The relay routes by user id, and user ids are lower case everywhere.
std::string recipient_field(const json& frame, const char* name = "to") {
  auto id = normalise_user_id(text_field(frame, name, 64));
  if (!is_valid_user_id(id)) throw Refusal{std::string(name) + " is not a user id"};
  return id;
}

constexpr std::size_t kMaxIdSize = 200;
constexpr std::size_t kMaxCiphertext = std::size_t{1} << 30;  // the frame limit is the real bound

// The relayed frames are written out directly, keys in the order nlohmann's dump() sorts them,
// so that a 1 KB ciphertext is escaped once into its frame instead of being copied into a JSON
// tree and serialised from there.
void append_field(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(out.empty() ? '{' : ',');
  append_json_string(out, key);
  out.push_back(':');
  append_json_string(out, value);
}

void on_message(FrameContext& ctx, const json& frame, const std::string& id) {
  auto to = recipient_field(frame);
  const auto& ciphertext = text_field(frame, "ciphertext", kMaxCiphertext);
  // The payment status report is the one message whose meta the relay may see.
  const std::string* payment_id = nullptr;
  const std::string* status = nullptr;
  if (auto kind = frame.find("kind"); kind != frame.end()) {
    if (!kind->is_string() || *kind != "payment_status") throw Refusal{"kind must be \"payment_status\""};
    auto meta = frame.find("meta");
    if (meta == frame.end() || !meta->is_object()) throw Refusal{"meta must be an object"};
    payment_id = &text_field(*meta, "paymentId", kMaxIdSize);
    status = &text_field(*meta, "status", 64);
  }
  std::string out;
  out.reserve(ciphertext.size() + id.size() + ctx.user_id().size() + 128);
  append_field(out, "ciphertext", ciphertext);
  append_field(out, "from", ctx.user_id());
  append_field(out, "id", id);
  if (payment_id) {
    append_field(out, "kind", "payment_status");
    out.append(",\"meta\":{\"paymentId\":");
    append_json_string(out, *payment_id);
    out.append(",\"status\":");
    append_json_string(out, *status);
    out.push_back('}');
  }
  out.append(",\"type\":\"message\"}");
  ctx.post_office().send_message(ctx.mailbox(), ctx.user_id(), to, id, frame_text(std::move(out)));
}

void on_receipt(FrameContext& ctx, const json& frame, const std::string& id) {
  auto to = recipient_field(frame);
  const auto& status = text_field(frame, "status", 16);
  if (status != "delivered" && status != "read") throw Refusal{"status must be \"delivered\" or \"read\""};
  if (frame.contains("groupId")) throw Refusal{"unknown group"};
  std::string out = "{\"at\":" + std::to_string(now_ms());
  append_field(out, "from", ctx.user_id());
  append_field(out, "id", id);
  append_field(out, "status", status);
  out.append(",\"type\":\"receipt\"}");
  ctx.post_office().receipt(ctx.mailbox(), ctx.user_id(), to, id, status, frame_text(std::move(out)));
}

// edit, delete_msg and reaction share one shape.
void on_message_change(FrameContext& ctx, const std::string& type, const json& frame, const std::string& id) {
  if (frame.contains("groupId")) throw Refusal{"unknown group"};
  auto to = recipient_field(frame);
  const auto& ciphertext = text_field(frame, "ciphertext", kMaxCiphertext);
  json out{{"type", type}, {"id", id}, {"from", ctx.user_id()}, {"ciphertext", ciphertext}};
  ctx.post_office().relay_queued(ctx.mailbox(), ctx.user_id(), to, type, id, frame_text(out.dump()));
}

void dispatch(FrameContext& ctx, const std::string& type, const json& frame) {
  if (type == "auth") {
    auto token = frame.find("token");
    if (token == frame.end() || !token->is_string() || token->get_ref<const std::string&>().empty() ||
        token->get_ref<const std::string&>().size() > 256) {
      ctx.reply(R"({"type":"auth_error"})");
      return;
    }
    ctx.post_office().attach(ctx.mailbox(), token->get<std::string>());
    return;
  }
  if (ctx.user_id().empty()) throw Refusal{"not authenticated"};
  if (type == "message") {
    on_message(ctx, frame, text_field(frame, "id", kMaxIdSize));
  } else if (type == "receipt") {
    on_receipt(ctx, frame, text_field(frame, "id", kMaxIdSize));
  } else if (type == "edit" || type == "delete_msg" || type == "reaction") {
    on_message_change(ctx, type, frame, text_field(frame, "id", kMaxIdSize));
  } else if (type == "typing") {
    auto to = recipient_field(frame);
    auto is_typing = frame.find("isTyping");
    if (is_typing == frame.end() || !is_typing->is_boolean()) throw Refusal{"isTyping must be true or false"};
    json out{{"type", "typing"}, {"from", ctx.user_id()}, {"isTyping", is_typing->get<bool>()}};
    ctx.post_office().relay_live(ctx.mailbox(), to, type, "", frame_text(out.dump()));
  } else if (type == "call_signal") {
    auto to = recipient_field(frame);
    const auto& ciphertext = text_field(frame, "ciphertext", kMaxCiphertext);
    json out{{"type", "call_signal"}, {"from", ctx.user_id()}, {"ciphertext", ciphertext}};
    if (auto ring = frame.find("ring"); ring != frame.end()) {
      if (!ring->is_boolean()) throw Refusal{"ring must be true or false"};
      if (ring->get<bool>()) out["ring"] = true;
    }
    ctx.post_office().relay_live(ctx.mailbox(), to, type, "", frame_text(out.dump()));
  } else if (type == "wipe") {
    auto to = recipient_field(frame);
    json out{{"type", "wipe"}, {"from", ctx.user_id()}};
    ctx.post_office().relay_queued(ctx.mailbox(), ctx.user_id(), to, type, "", frame_text(out.dump()));
  } else if (type == "presence_status") {
    const auto& state = text_field(frame, "state", 16);
    if (state != "active" && state != "away") throw Refusal{"state must be \"active\" or \"away\""};
    ctx.post_office().presence_status(ctx.mailbox(), state == "active");
  } else if (type == "presence") {
    ctx.post_office().probe_presence(ctx.mailbox(), recipient_field(frame, "of"));
  } else if (type == "group_message" || type == "group_typing") {
    throw Refusal{"unknown group"};
  } else {
    throw Refusal{"unknown frame type"};
  }
}

}  // namespace

void handle_frame(FrameContext& ctx, std::string_view text) {
  auto frame = json::parse(text, nullptr, false);
  if (frame.is_discarded()) {
    ctx.reply(error_frame("", "", "frame is not JSON"));
    return;
  }
  if (!frame.is_object()) {
    ctx.reply(error_frame("", "", "frame must be a JSON object"));
    return;
  }
  auto type_it = frame.find("type");
  if (type_it == frame.end() || !type_it->is_string()) {
    ctx.reply(error_frame("", "", "type must be a text"));
    return;
  }
  const auto& type = type_it->get_ref<const std::string&>();
  try {
    dispatch(ctx, type, frame);
  } catch (const Refusal& r) {
    std::string id;
    if (auto it = frame.find("id"); it != frame.end() && it->is_string() && it->get_ref<const std::string&>().size() <= kMaxIdSize)
      id = it->get<std::string>();
    ctx.reply(error_frame(type.size() <= 32 ? type : "", id, r.text));
  }
}

}  // namespace corvalin
