#include "frame_scan.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace corvalin {
namespace {

static_assert(kMaxJsonDepth >= 2 && kMaxJsonDepth <= 64, "open containers are kept as bits of one word");

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;

// Whether any of eight bytes needs a closer look inside a string: a control character, a quote,
// a backslash or the start of a multi-byte sequence. Ciphertext is long runs of plain ASCII, and
// this is where the scanner spends its time.
constexpr bool special_in_word(std::uint64_t w) {
  auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & (kOnes * 0x80); };
  std::uint64_t control = (w - kOnes * 0x20) & ~w & (kOnes * 0x80);
  return (control | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | (w & (kOnes * 0x80))) != 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  const char* pos() const { return p_; }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  void advance() { ++p_; }

  void skip_byte_order_mark() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  }

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The text after the value is done with. A NUL byte counts as the end of the text, as it does
  // for the JSON library, so that what was accepted before stays accepted.
  bool at_text_end() {
    skip_whitespace();
    return p_ == end_ || *p_ == '\0';
  }

  // At the opening quote; on success just past the closing one.
  bool string(bool& escaped) {
    ++p_;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (special_in_word(w)) break;
        p_ += 8;
      }
      while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;  // control characters must be escaped
      } else if (!utf8_sequence()) {
        return false;
      }
    }
  }

  // A string used as an object key, then the colon.
  bool key(std::string_view& raw, bool& escaped) {
    if (!at('"')) return false;
    const char* start = p_;
    escaped = false;
    if (!string(escaped)) return false;
    raw = std::string_view(start + 1, static_cast<std::size_t>(p_ - start - 2));
    skip_whitespace();
    if (!at(':')) return false;
    ++p_;
    skip_whitespace();
    return true;
  }

  // Any value; `depth` containers are already open around it.
  bool value(int depth, JsonKind& kind, bool& escaped) {
    if (p_ == end_) return false;
    escaped = false;
    switch (*p_) {
      case '{': kind = JsonKind::object; break;
      case '[': kind = JsonKind::array; break;
      case '"': kind = JsonKind::string; return string(escaped);
      case 't': kind = JsonKind::boolean; return literal("true");
      case 'f': kind = JsonKind::boolean; return literal("false");
      case 'n': kind = JsonKind::null; return literal("null");
      default: kind = JsonKind::number; return number();
    }
    return container(depth);
  }

 private:
  // At '{' or '['; on success just past its closing bracket. Nested containers are walked in a
  // loop, not by recursion, so no text can run the stack out.
  bool container(int depth) {
    std::uint64_t objects = 0;  // one bit per open container, innermost lowest: set for an object
    int open = 0;
    std::string_view key_text;
    bool escaped = false;
    for (;;) {
      // A value starts here.
      if (p_ == end_) return false;
      char c = *p_;
      if (c == '{' || c == '[') {
        if (depth + open + 1 > kMaxJsonDepth) return false;
        ++p_;
        ++open;
        objects = (objects << 1) | (c == '{' ? 1u : 0u);
        skip_whitespace();
        if (at(c == '{' ? '}' : ']')) {
          ++p_;
          --open;
          objects >>= 1;
        } else {
          if (c == '{' && !key(key_text, escaped)) return false;
          continue;
        }
      } else {
        JsonKind kind;
        if (!value(depth + open, kind, escaped)) return false;
      }
      // After a value: the next one, or the end of one or more containers.
      for (;;) {
        if (open == 0) return true;
        skip_whitespace();
        if (p_ == end_) return false;
        bool in_object = (objects & 1) != 0;
        if (*p_ == ',') {
          ++p_;
          skip_whitespace();
          if (in_object && !key(key_text, escaped)) return false;
          break;
        }
        if (*p_ != (in_object ? '}' : ']')) return false;
        ++p_;
        --open;
        objects >>= 1;
      }
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  bool hex4(unsigned& code) {
    if (end_ - p_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(p_[i]);
      if (d < 0) return false;
      code = code * 16 + static_cast<unsigned>(d);
    }
    p_ += 4;
    return true;
  }

  // At the backslash.
  bool escape() {
    ++p_;
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return true;
      case 'u': {
        unsigned code;
        if (!hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate on its own
        if (code < 0xD800 || code > 0xDBFF) return true;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        unsigned low;
        return hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
      }
      default:
        return false;
    }
  }

  // At a byte of 0x80 or above: one well-formed UTF-8 sequence (no overlong forms, no encoded
  // surrogates, nothing above U+10FFFF).
  bool utf8_sequence() {
    auto lead = static_cast<unsigned char>(*p_);
    unsigned char low = 0x80, high = 0xBF;
    int trail;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end_ - p_ <= trail) return false;
    auto second = static_cast<unsigned char>(p_[1]);
    if (second < low || second > high) return false;
    for (int i = 2; i <= trail; ++i) {
      auto next = static_cast<unsigned char>(p_[i]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    p_ += trail + 1;
    return true;
  }

  bool digits() {
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return true;
  }

  bool number() {
    const char* start = p_;
    if (at('-')) ++p_;
    const char* int_start = p_;
    if (at('0')) {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    const char* int_end = p_;
    const char* frac_start = p_;
    const char* frac_end = p_;
    if (at('.')) {
      ++p_;
      frac_start = p_;
      if (!digits()) return false;
      frac_end = p_;
    }
    std::int64_t exponent = 0;
    if (at('e') || at('E')) {
      ++p_;
      bool negative = at('-');
      if (at('-') || at('+')) ++p_;
      const char* exp_start = p_;
      if (!digits()) return false;
      for (const char* d = exp_start; d != p_; ++d) {
        // Far beyond any double either way; the rest of the digits cannot bring it back.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (*d - '0');
      }
      if (negative) exponent = -exponent;
    }
    return finite(start, int_start, int_end, frac_start, frac_end, exponent);
  }

  // A number the library reads as a double must not overflow it. The power of ten of its first
  // significant digit settles that but for the last decade below the limit.
  bool finite(const char* start, const char* int_start, const char* int_end, const char* frac_start,
              const char* frac_end, std::int64_t exponent) {
    std::int64_t magnitude;
    if (*int_start != '0') {
      magnitude = (int_end - int_start) - 1 + exponent;
    } else {
      const char* d = frac_start;
      while (d != frac_end && *d == '0') ++d;
      if (d == frac_end) return true;  // zero
      magnitude = -(d - frac_start) - 1 + exponent;
    }
    if (magnitude < 308) return true;
    if (magnitude > 308) return false;
    std::string copy(start, p_);
    return std::isfinite(std::strtod(copy.c_str(), nullptr));
  }

  const char* p_;
  const char* end_;
};

void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

unsigned hex4_at(std::string_view text, std::size_t at) {
  unsigned code = 0;
  for (std::size_t i = 0; i < 4; ++i) code = code * 16 + static_cast<unsigned>(hex_digit(text[at + i]));
  return code;
}

// Walks the escapes of scanned string text (already known to be well formed): `plain` gets the
// runs between them, `code` each escaped code point.
template <typename Plain, typename Code>
void walk_escapes(std::string_view escaped, Plain&& plain, Code&& code) {
  std::size_t i = 0;
  for (;;) {
    auto backslash = escaped.find('\\', i);
    if (backslash == std::string_view::npos) {
      plain(escaped.substr(i));
      return;
    }
    plain(escaped.substr(i, backslash - i));
    char kind = escaped[backslash + 1];
    i = backslash + 2;
    switch (kind) {
      case 'b': code(0x08u); break;
      case 'f': code(0x0Cu); break;
      case 'n': code(0x0Au); break;
      case 'r': code(0x0Du); break;
      case 't': code(0x09u); break;
      case 'u': {
        unsigned point = hex4_at(escaped, i);
        i += 4;
        if (point >= 0xD800 && point <= 0xDBFF) {
          unsigned low = hex4_at(escaped, i + 2);
          i += 6;
          point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
        }
        code(point);
        break;
      }
      default: code(static_cast<unsigned char>(kind)); break;  // " \ /
    }
  }
}

std::string_view inner(std::string_view raw) { return raw.substr(1, raw.size() - 2); }

}  // namespace

void append_unescaped(std::string& out, std::string_view escaped) {
  walk_escapes(
      escaped, [&](std::string_view run) { out.append(run); }, [&](unsigned code) { append_utf8(out, code); });
}

std::size_t ScannedValue::text_size() const {
  if (!escaped_) return raw_.size() - 2;
  std::size_t size = 0;
  walk_escapes(
      inner(raw_), [&](std::string_view run) { size += run.size(); },
      [&](unsigned code) { size += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4; });
  return size;
}

std::string ScannedValue::text() const {
  if (!escaped_) return std::string(inner(raw_));
  std::string out;
  out.reserve(raw_.size() - 2);
  append_unescaped(out, inner(raw_));
  return out;
}

bool ScannedValue::text_is(std::string_view expected) const {
  if (kind_ != JsonKind::string) return false;
  if (!escaped_) return inner(raw_) == expected;
  // Sized first so that a long value is never copied only to differ.
  if (text_size() != expected.size()) return false;
  return text() == expected;
}

std::string ScannedMember::key() const {
  if (!key_escaped) return std::string(raw_key);
  std::string out;
  append_unescaped(out, raw_key);
  return out;
}

bool ScannedMember::key_is(std::string_view name) const {
  if (!key_escaped) return raw_key == name;
  return key() == name;
}

ScannedFrame::ScannedFrame(std::string_view text) {
  shape_ = scan(text);
  if (shape_ != Shape::object) members_.clear();
}

ScannedFrame::Shape ScannedFrame::scan(std::string_view text) {
  Scanner reader(text);
  reader.skip_byte_order_mark();
  reader.skip_whitespace();
  Shape shape = Shape::not_object;
  if (reader.at('{')) {
    shape = Shape::object;
    reader.advance();
    reader.skip_whitespace();
    if (reader.at('}')) {
      reader.advance();
    } else {
      for (;;) {
        ScannedMember member;
        if (!reader.key(member.raw_key, member.key_escaped)) return Shape::not_json;
        const char* start = reader.pos();
        JsonKind kind;
        bool escaped;
        if (!reader.value(1, kind, escaped)) return Shape::not_json;
        member.value = ScannedValue(kind, std::string_view(start, static_cast<std::size_t>(reader.pos() - start)), escaped);
        members_.push_back(member);
        reader.skip_whitespace();
        if (reader.at(',')) {
          reader.advance();
          reader.skip_whitespace();
          continue;
        }
        if (!reader.at('}')) return Shape::not_json;
        reader.advance();
        break;
      }
    }
  } else {
    JsonKind kind;
    bool escaped;
    if (!reader.value(0, kind, escaped)) return Shape::not_json;
  }
  return reader.at_text_end() ? shape : Shape::not_json;
}

const ScannedValue* ScannedFrame::find(std::string_view key) const {
  if (shape_ != Shape::object) return nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->key_is(key)) return &it->value;
  return nullptr;
}

}  // namespace corvalin
