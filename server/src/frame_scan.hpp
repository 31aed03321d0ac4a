#pragma once
// The relay routes a frame by a handful of short fields and carries the ciphertext untouched.
// Building a JSON tree of the whole frame would unescape the ciphertext into it only for it to be
// escaped again on the way out, so instead the frame's text is checked once, end to end, and each
// top-level member is noted as the span of text its value occupies. Nothing is copied unless
// asked for, and only short fields ever are.
//
// What is accepted and what is refused is what nlohmann::json::parse accepts and refuses (strict
// JSON, valid UTF-8 inside strings, no raw control characters, a leading byte order mark allowed,
// numbers that overflow a double refused), with one addition: containers may nest at most
// kMaxJsonDepth deep, where the library has no bound.
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvalin {

inline constexpr int kMaxJsonDepth = 64;

enum class JsonKind : std::uint8_t { string, number, boolean, null, object, array };

// One value as it stands in the scanned text, which must outlive it.
class ScannedValue {
 public:
  ScannedValue() = default;
  ScannedValue(JsonKind kind, std::string_view raw, bool escaped) : kind_(kind), escaped_(escaped), raw_(raw) {}

  JsonKind kind() const { return kind_; }
  bool is_string() const { return kind_ == JsonKind::string; }
  bool is_object() const { return kind_ == JsonKind::object; }
  bool is_boolean() const { return kind_ == JsonKind::boolean; }
  bool is_true() const { return kind_ == JsonKind::boolean && raw_ == "true"; }

  // The value exactly as written: a string with its quotes and escapes, an object with its braces.
  // A string's raw text is itself valid JSON for the same string, so it can be copied into another
  // frame as it stands.
  std::string_view raw() const { return raw_; }

  // Strings only from here on.
  bool has_escapes() const { return escaped_; }
  bool text_empty() const { return raw_.size() == 2; }
  // The size once unescaped, counted without copying.
  std::size_t text_size() const;
  // The unescaped text; meant for short fields.
  std::string text() const;
  bool text_is(std::string_view expected) const;

 private:
  JsonKind kind_ = JsonKind::null;
  bool escaped_ = false;
  std::string_view raw_;
};

struct ScannedMember {
  std::string_view raw_key;  // between the quotes, escapes as written
  bool key_escaped = false;
  ScannedValue value;

  std::string key() const;
  bool key_is(std::string_view name) const;
};

class ScannedFrame {
 public:
  enum class Shape : std::uint8_t { not_json, not_object, object };

  explicit ScannedFrame(std::string_view text);
  // What is noted points into the text, so the text has to outlive the scan.
  explicit ScannedFrame(std::string&&) = delete;
  explicit ScannedFrame(const char* text) : ScannedFrame(std::string_view(text)) {}

  Shape shape() const { return shape_; }
  bool is_json() const { return shape_ != Shape::not_json; }
  bool is_object() const { return shape_ == Shape::object; }

  // In the order written, repeated keys included; empty unless the text is an object.
  std::span<const ScannedMember> members() const { return {members_.data(), members_.size()}; }
  // The value of `key`, the last one written when the key repeats (as a JSON parser keeps it);
  // null when absent.
  const ScannedValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

 private:
  Shape scan(std::string_view text);

  Shape shape_ = Shape::not_json;
  // Frames have a handful of members; more than that spill onto the heap.
  boost::container::small_vector<ScannedMember, 10> members_;
};

// The unescaped form of a string's text between its quotes; the text must have been scanned.
void append_unescaped(std::string& out, std::string_view escaped);

}  // namespace corvalin
