/*
 * Connects page scripts to native commands in WebKitGTK. A script injected at document start into
 * top-frame pages of the app origin posts JSON text to the corvalinHost handler. on_request parses
 * that text and passes the command and a CommandReply to the host's handler. CommandReply settles
 * the page's promise once, with JSON text or an error, and refuses if dropped unanswered.
 * emit_host_event sends events the other way, through the script's deliver function.
 */
#include "bridge.h"

namespace corvalin::host::gtk {

namespace {

// This name also appears in the script's messageHandlers lookup and in the signal detail, and all
// three must match.
constexpr const char* handler_name = "corvalinHost";

// Listeners live in this closure; only the host's deliver function reaches them.
constexpr const char* bridge_script = R"js((() => {
  const channel = window.webkit.messageHandlers.corvalinHost;
  const listeners = new Map();
  const text = (error) => (typeof error === 'string' ? error : (error && error.message) || String(error));
  const host = Object.freeze({
    invoke(command, args) {
      let message;
      try {
        message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject('invalid args for command `' + String(command) + '`: ' + text(error));
      }
      return channel.postMessage(message).then((answer) => JSON.parse(answer), (error) => { throw text(error); });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
      const name = String(event);
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = (report) => handler(report);
      set.add(entry);
      return Promise.resolve(() => { set.delete(entry); });
    },
  });
  const deliver = (event, payload) => {
    for (const entry of [...(listeners.get(event) || [])]) {
      try { entry({ event, payload }); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  Object.defineProperty(window, '__CORVALIN_HOST__', { value: host });
  Object.defineProperty(window, '__CORVALIN_HOST_DELIVER__', { value: deliver });
})();)js";

using nlohmann::json;

std::string as_script_value(const json& value) {
  // The output is compact, and invalid UTF-8 in strings is replaced instead of making dump throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

gboolean on_request(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* handler = static_cast<CommandHandler*>(user_data);
  // The reply object is built before any check, so every path below settles the page's promise,
  // including the early refusals.
  CommandReply answer(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer.refuse("malformed host request: expected a JSON text");
    return TRUE;
  }
  gchar* message = jsc_value_to_string(value);
  ParsedCommand parsed = parse_command_message(message);
  g_free(message);
  if (!parsed.command) {
    answer.refuse(parsed.error);
    return TRUE;
  }
  (*handler)(std::move(*parsed.command), std::move(answer));
  // TRUE tells WebKit that the reply is handled here; the handler may answer later through the
  // moved CommandReply.
  return TRUE;
}

}  // namespace

CommandReply::CommandReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

CommandReply::CommandReply(CommandReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)), context_(std::exchange(other.context_, nullptr)) {}

CommandReply::~CommandReply() {
  // A reply dropped unanswered rejects the page's promise instead of leaving it pending.
  if (reply_) refuse("the host dropped the request");
  if (context_) g_object_unref(context_);
}

void CommandReply::answer(const json& value) {
  if (!reply_) return;
  JSCValue* text = jsc_value_new_string(context_, as_script_value(value).c_str());
  webkit_script_message_reply_return_value(reply_, text);
  g_object_unref(text);
  // Nulling reply_ makes answer and refuse one-shot: any later call of either returns at once.
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

void CommandReply::refuse(std::string_view text) {
  if (!reply_) return;
  webkit_script_message_reply_return_error_message(reply_, std::string(text).c_str());
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

void install_host_bridge(WebKitUserContentManager* content, const std::string& origin,
                         CommandHandler* handler) {
  const std::string allowed = origin + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::corvalinHost",
                   G_CALLBACK(on_request), handler);
}

bool emit_host_event(WebKitWebView* view, std::string_view event, const json& payload) {
  if (!view || !is_host_event(event)) return false;
  // The guard makes the call do nothing on pages without deliver. The event name is JSON-encoded,
  // so it arrives as a quoted string, and no result is awaited.
  const std::string call = "window.__CORVALIN_HOST_DELIVER__ && window.__CORVALIN_HOST_DELIVER__(" +
                           as_script_value(std::string(event)) + ", " + as_script_value(payload) +
                           ");";
  webkit_web_view_evaluate_javascript(view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return true;
}

}  // namespace corvalin::host::gtk
