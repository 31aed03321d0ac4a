#pragma once
// The page's side of the host: window.__CORVALIN_HOST__ with invoke(command, args) → Promise and
// listen(event, handler) → Promise<unlisten>, installed before any page script. Requests arrive as
// one script message each and are answered through the message's reply.
#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "desktop.h"

namespace corvalin::host::gtk {

// Answers one request exactly once; dropping it unanswered rejects the page's promise.
class CommandReply {
 public:
  CommandReply(WebKitScriptMessageReply* reply, JSCContext* context);
  CommandReply(CommandReply&& other) noexcept;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  ~CommandReply();
  void answer(const nlohmann::json& value);
  void refuse(std::string_view text);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

using CommandHandler = std::function<void(Command, CommandReply)>;

// Adds the script and the message handler to the view's content manager; `origin` is the only
// page the script is injected into.
void install_host_bridge(WebKitUserContentManager* content, const std::string& origin,
                         CommandHandler* handler);

// Delivers a host event to every listener of the page; refuses names outside the event list.
// Errors are ignored: emission is cosmetic to the host.
bool emit_host_event(WebKitWebView* view, std::string_view event, const nlohmann::json& payload);

}  // namespace corvalin::host::gtk
