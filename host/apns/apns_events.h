// What the host does with the bridge's texts before they reach the client:
// a device token is checked and lower-cased, a failure gets its description,
// and both go out as host events through a sink that the platform host sets
// once it has an application to emit them on. Until then they are dropped,
// because the operating system may call before there is anyone to tell.
//
// At set-up the desktop host, on the main thread and in this order:
//   corvalin::apns::set_event_sink({emit_to_client, application});
//   corvalin_install_apns_bridge(apns_token_received, apns_registration_failed);
// and its register/unregister commands schedule
// corvalin_register_for_remote_notifications() (or unregister) on the main
// thread, answering the client as soon as that is scheduled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvalin::apns {

inline constexpr std::string_view kTokenEvent = "native-apns-token";
inline constexpr std::string_view kErrorEvent = "native-apns-error";
inline constexpr std::string_view kRegistrationFailed = "APNs registration failed";

// Tokens outside these bounds, in bytes, are not tokens the service can use.
inline constexpr std::size_t kMinTokenLength = 32;
inline constexpr std::size_t kMaxTokenLength = 256;

// Each invalid sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// The token the client may see: lower-case hexadecimal, or nothing when the
// text is null, not hexadecimal or of the wrong length.
std::optional<std::string> accept_device_token(const char* text);

// The description the client sees; a missing one gets the generic text, an
// empty one stays empty (the client fills that in itself).
std::string registration_failure_text(const char* text);

// Emits one host event to the client. Returns whether it was emitted; the
// callbacks ignore a failed emission, as there is no one to report it to.
struct EventSink {
  bool (*emit)(void* context, std::string_view event, std::string_view payload) = nullptr;
  void* context = nullptr;
};

// Set by the platform host during set-up, before the bridge is installed;
// an empty sink makes the callbacks drop everything again.
void set_event_sink(EventSink sink) noexcept;

}  // namespace corvalin::apns

// The callbacks the host passes to corvalin_install_apns_bridge. They are
// called from inside the platform's delegate call, so nothing may unwind out
// of them: a failure ends the process instead.
extern "C" void apns_token_received(const char* text) noexcept;
extern "C" void apns_registration_failed(const char* text) noexcept;
