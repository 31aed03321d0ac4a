/*
 * Turns the bridge's raw C strings into host events. A device token passes only if, after UTF-8
 * repair, it is 32 to 256 hexadecimal bytes, and it is then lower-cased. A failure text keeps its
 * valid bytes. Both leave through the single file-level sink that set_event_sink fills, and emit
 * drops the event while that sink has no function.
 */
#include "apns_events.h"

#include "utf8.h"

#include <algorithm>

namespace corvalin::apns {

namespace {

// Main thread only, like the delegate calls that read it.
EventSink event_sink;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_hex_digit(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char to_lower_ascii(char c)
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void emit(std::string_view event, std::string_view payload)
{
  if (event_sink.emit != nullptr)
    static_cast<void>(event_sink.emit(event_sink.context, event, payload));
}

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes)
{
  std::string text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t at = 0;
  while (at < bytes.size()) {
    bool valid = false;
    // The loop advances by the span whether or not it was valid, so each invalid span becomes
    // exactly one replacement character; for example a lone 0x80 between a and z gives a, U+FFFD,
    // z.
    std::size_t span = corvalin_utf8_sequence(data + at, bytes.size() - at, &valid);
    if (valid)
      text.append(bytes.substr(at, span));
    else
      text.append(kReplacementCharacter);
    at += span;
  }
  return text;
}

std::optional<std::string> accept_device_token(const char* text)
{
  if (text == nullptr)
    return std::nullopt;
  // Repair comes before the checks, so a stray invalid byte turns into three non-hex bytes and the
  // all_of test rejects the token.
  std::string token = replace_invalid_utf8(text);
  if (token.size() < kMinTokenLength || token.size() > kMaxTokenLength)
    return std::nullopt;
  if (!std::all_of(token.begin(), token.end(), is_hex_digit))
    return std::nullopt;
  std::transform(token.begin(), token.end(), token.begin(), to_lower_ascii);
  return token;
}

std::string registration_failure_text(const char* text)
{
  if (text == nullptr)
    return std::string(kRegistrationFailed);
  return replace_invalid_utf8(text);
}

void set_event_sink(EventSink sink) noexcept
{
  event_sink = sink;
}

}  // namespace corvalin::apns

extern "C" void apns_token_received(const char* text) noexcept
{
  using namespace corvalin::apns;
  if (auto token = accept_device_token(text))
    emit(kTokenEvent, *token);
}

extern "C" void apns_registration_failed(const char* text) noexcept
{
  using namespace corvalin::apns;
  emit(kErrorEvent, registration_failure_text(text));
}
