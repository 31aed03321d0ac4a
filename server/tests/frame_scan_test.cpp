/*
 * Tests the frame scanner against the JSON library. The library's verdict is the reference: not
 * JSON, JSON that is not an object, or an object. For objects, every member the library keeps must
 * also be found by the scanner, with the same raw text and string value. A fixed table, special
 * bytes at each offset of an eight-byte word, a nesting bound the library lacks, member details,
 * unescaping and random mutations of real frames each test this from a different side.
 * library_shape and expect_same_members are the two comparisons that every test goes through.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "frame_scan.hpp"

namespace corvalin {
namespace {

using nlohmann::json;
using Shape = ScannedFrame::Shape;

// Gives readable shape names for failure messages; the fallback covers a value outside the enum.
const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::not_json: return "not JSON";
    case Shape::not_object: return "JSON, not an object";
    case Shape::object: return "object";
  }
  return "?";
}

// What the JSON library makes of the same text: the scanner has to agree with it.
Shape library_shape(std::string_view text) {
  // With no callback and exceptions turned off, a parse error returns a discarded value instead of
  // throwing.
  auto value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return Shape::not_json;
  return value.is_object() ? Shape::object : Shape::not_object;
}

// Every member the library keeps must be found, and its raw text must be that very value.
void expect_same_members(std::string_view text, const ScannedFrame& frame) {
  auto parsed = json::parse(text, nullptr, false);
  ASSERT_TRUE(parsed.is_object());
  // The scanner may hold more members than the library keeps, because it notes every repeated key
  // while the library keeps only the last. For example, {"a":1,"a":2} gives two scanned members
  // against one parsed member.
  EXPECT_GE(frame.members().size(), parsed.size());
  for (const auto& [key, value] : parsed.items()) {
    const auto* scanned = frame.find(key);
    ASSERT_NE(scanned, nullptr) << key;
    // Reparsing the raw slice must give the same value, so the raw text covers exactly the value,
    // with nothing extra and nothing missing.
    EXPECT_EQ(json::parse(scanned->raw()), value) << key;
    if (value.is_string()) {
      EXPECT_EQ(scanned->text(), value.get<std::string>()) << key;
      EXPECT_EQ(scanned->text_size(), value.get_ref<const std::string&>().size()) << key;
      EXPECT_TRUE(scanned->text_is(value.get<std::string>())) << key;
    }
  }
  // The other direction: the scanner must note no key that the library lacks.
  for (const auto& member : frame.members()) EXPECT_TRUE(parsed.contains(member.key())) << member.key();
}

struct Case {
  std::string text;
  Shape expected;
};

// These helpers wrap a value, or a string's inner text, as the only member "a". Each case then
// tests one value inside an otherwise valid frame.
std::string object_with(std::string_view value) { return "{\"a\":" + std::string(value) + "}"; }
std::string object_with_string(std::string_view inner) { return "{\"a\":\"" + std::string(inner) + "\"}"; }

std::vector<Case> acceptance_cases() {
  using namespace std::string_literals;
  // Short names keep the table readable: J means not JSON, N means JSON that is not an object, and
  // O means an object.
  const Shape J = Shape::not_json, N = Shape::not_object, O = Shape::object;
  // The expectations follow the library. Trailing whitespace passes, but any other trailing byte
  // fails. Integers too big for 64 bits still parse, while numbers beyond the double range do not:
  // 309 ones (about 1.1e308) pass, but 309 twos (about 2.2e308) fail. Likewise 0.1e309 is 1e308
  // and passes, while 0.01e311 is 1e309 and fails. A lone or misordered surrogate escape fails, as
  // does any raw byte below 0x20, while 0x7f passes.
  std::vector<Case> cases = {
      // Whole texts.
      {"", J}, {" \n\t\r", J}, {"{}", O}, {" \t\r\n{ } \n", O}, {"{\"type\":\"message\"}", O},
      {"\xEF\xBB\xBF{}", O}, {"\xEF\xBB{}", J}, {" \xEF\xBB\xBF{}", J},
      {"[]", N}, {"[1,2]", N}, {"1", N}, {"\"x\"", N}, {"null", N}, {"true", N}, {" false ", N},
      {"{", J}, {"{\"a\"", J}, {"{\"a\":", J}, {"{\"a\":1", J}, {"{\"a\":1,", J}, {"{\"a\":1,}", J},
      {"{,}", J}, {"{\"a\" 1}", J}, {"{a:1}", J}, {"{'a':1}", J}, {"{\"a\":1 \"b\":2}", J}, {"{\"a\"::1}", J},
      {"{1:2}", J}, {"{} x", J}, {"{}{}", J}, {"{}]", J}, {"{}}", J}, {"{}\xC3\xA9", J},
      {"{}//", J}, {"/* */{}", J}, {"{\"a\":1}\n", O},
      // The library stops at a NUL byte where a token would start.
      {"{}\0junk"s, O}, {"{} \0"s, O}, {"\0{}"s, J}, {"{\0}"s, J}, {"1\0x"s, N},
      // Literals.
      {object_with("true"), O}, {object_with("false"), O}, {object_with("null"), O},
      {object_with("tru"), J}, {object_with("nul"), J}, {object_with("falsey"), J}, {object_with("True"), J},
      {object_with("NaN"), J}, {object_with("Infinity"), J}, {object_with("undefined"), J},
      // Containers.
      {object_with("[1,[2,{\"b\":[]}],\"x\",{}]"), O}, {object_with("[1,]"), J}, {object_with("[,1]"), J},
      {object_with("[1 2]"), J}, {object_with("[}"), J}, {object_with("{]"), J}, {object_with("{\"b\":1]"), J},
      {object_with("[[[]]"), J}, {object_with("{\"b\":{\"c\":{}}}"), O}, {object_with("{\"b\"}"), J},
      {object_with(" [ 1 , { \"b\" : [ ] } ] "), O}, {"{\"a\":1,\"a\":2}", O},
      // Numbers.
      {object_with("0"), O}, {object_with("-0"), O}, {object_with("-0.0"), O}, {object_with("1e5"), O},
      {object_with("1E+5"), O}, {object_with("1e-5"), O}, {object_with("-1.5e10"), O}, {object_with("123456789"), O},
      {object_with("01"), J}, {object_with("-01"), J}, {object_with("1."), J}, {object_with(".5"), J},
      {object_with("+1"), J}, {object_with("-"), J}, {object_with("1e"), J}, {object_with("1e+"), J},
      {object_with("--1"), J}, {object_with("0x10"), J}, {object_with("1.e5"), J}, {object_with("1.5.5"), J},
      {object_with("1e5.5"), J}, {object_with("- 1"), J},
      {object_with("18446744073709551616"), O}, {object_with("-9223372036854775809"), O},
      {object_with("1e308"), O}, {object_with("1.7976931348623157e308"), O}, {object_with("1.7976931348623159e308"), J},
      {object_with("-1.7976931348623159e308"), J}, {object_with("1e309"), J}, {object_with("1e400"), J},
      {object_with("-1e400"), J}, {object_with("0.1e309"), O}, {object_with("0.01e311"), J}, {object_with("1e-400"), O},
      {object_with("0e999999999999999999999"), O}, {object_with("0.000e400"), O}, {object_with("1e99999999999999999999"), J},
      {object_with("179769313486231570000e288"), O}, {object_with("179769313486231590000e288"), J},
      {object_with(std::string(400, '9')), J}, {object_with("0." + std::string(400, '9')), O},
      {object_with(std::string(308, '1')), O}, {object_with(std::string(309, '1')), O},
      {object_with(std::string(309, '2')), J}, {object_with(std::string(310, '1')), J},
      // Escapes.
      {object_with_string("\\\"\\\\\\/\\b\\f\\n\\r\\t"), O}, {object_with_string("\\u00e9\\u00E9\\u0000"), O},
      {object_with_string("\\x"), J}, {object_with_string("\\'"), J}, {object_with_string("\\u12"), J},
      {object_with_string("\\u12G4"), J}, {object_with_string("\\U0041"), J}, {"{\"a\":\"\\", J}, {"{\"a\":\"\\u00", J},
      {object_with_string("\\ud83d\\ude00"), O}, {object_with_string("\\uD83D\\uDE00"), O},
      {object_with_string("\\udbff\\udfff"), O}, {object_with_string("\\ud83d"), J}, {object_with_string("\\ude00"), J},
      {object_with_string("\\ud83dx"), J}, {object_with_string("\\ud83d\\u0041"), J}, {object_with_string("\\ud83d\\ud83d"), J},
      {object_with_string("\\ud83d\\n"), J}, {object_with_string("\\ude00\\ud83d"), J}, {"{\"\\ud83d\":1}", J},
      {"{\"\\u0074ype\":1}", O},
      // Raw control characters and unescaped quotes.
      {object_with_string("a\x01"), J}, {object_with_string("\x1f"), J}, {object_with_string("line\nbreak"), J},
      {object_with_string("tab\t"), J}, {object_with_string("a\0b"s), J}, {object_with_string("\x7f"), O},
      {"{\"a\":\"unterminated}", J}, {"{\"a\x01\":1}", J},
      // UTF-8 inside strings.
      {object_with_string("P\xC5\x99\xC3\xADli\xC5\xA1"), O}, {object_with_string("\xF0\x9F\x98\x80"), O},
      {object_with_string("\xEF\xBF\xBF"), O}, {object_with_string("\xF4\x8F\xBF\xBF"), O},
      {object_with_string("\xED\x9F\xBF"), O}, {object_with_string("\xEE\x80\x80"), O},
      {object_with_string("\xC0\xAF"), J}, {object_with_string("\xC1\xBF"), J}, {object_with_string("\xE0\x80\xAF"), J},
      {object_with_string("\xE0\x9F\xBF"), J}, {object_with_string("\xF0\x8F\xBF\xBF"), J},
      {object_with_string("\xED\xA0\x80"), J}, {object_with_string("\xED\xBF\xBF"), J},
      {object_with_string("\xF4\x90\x80\x80"), J}, {object_with_string("\xF5\x80\x80\x80"), J},
      {object_with_string("\xC3"), J}, {object_with_string("\xE2\x82"), J}, {object_with_string("\xF0\x9F\x98"), J},
      {object_with_string("\x80"), J}, {object_with_string("\xBF"), J}, {object_with_string("\xFF"), J},
      {object_with_string("\xFE"), J}, {object_with_string("\xC3\xC3"), J}, {object_with_string("\xE2\x28\xA1"), J},
      {"{\"a\":\"\xC3", J}, {"{\"\xC3\xA9\":1}", O}, {"{\"\xC3\":1}", J},
  };
  // Long plain runs are read eight bytes at a time: a special byte at every offset of a word.
  for (int at = 0; at < 17; ++at) {
    // Inserting into a 24-byte run at offsets 0 to 16 places the special text at every position of
    // the first two eight-byte words and at the start of the third.
    std::string run(24, 'x');
    for (const char* special : {"\x01", "\"", "\\", "\xC3\xA9", "\xC3", "\\n"}) {
      std::string inner = run.substr(0, at) + special + run.substr(at);
      // The library itself gives the expectation here, since validity depends on what was
      // inserted. For instance, an inner quote ends the string early and leaves trailing bytes,
      // while "\n" is a valid escape.
      cases.push_back({object_with_string(inner), library_shape(object_with_string(inner))});
    }
  }
  return cases;
}

TEST(FrameScan, AcceptsAndRefusesWhatTheJsonLibraryDoes) {
  for (const auto& c : acceptance_cases()) {
    ScannedFrame frame(c.text);
    // The table is checked against the library first, so a wrong expectation is reported as such
    // and not blamed on the scanner. The text is dumped as JSON with invalid bytes replaced, so
    // the message stays printable.
    EXPECT_EQ(library_shape(c.text), c.expected) << "the case's expectation is wrong: " << json(c.text).dump(-1, ' ', true, json::error_handler_t::replace);
    EXPECT_EQ(frame.shape(), c.expected) << shape_name(frame.shape()) << " for "
                                         << json(c.text).dump(-1, ' ', true, json::error_handler_t::replace);
    // A refused frame, or one that is not an object, must keep no members.
    if (frame.shape() != Shape::object) {
      EXPECT_TRUE(frame.members().empty());
    }
    if (c.expected == Shape::object && frame.is_object()) expect_same_members(c.text, frame);
  }
}

// The library nests without limit; a frame never needs more than a few levels, and the bound
// keeps what a frame can make the relay do small.
TEST(FrameScan, RefusesNestingDeeperThanTheBound) {
  // For example, nested(3, '[', ']') gives {"a":[[]]}: the frame's object plus two arrays, three
  // containers in all; a depth of 1 gives {"a":1}.
  auto nested = [](int depth, char open, char close) {
    // `depth` containers in all, the frame's own object included.
    std::string inner = std::string(depth - 1, open) + std::string(depth - 1, close);
    return "{\"a\":" + (depth > 1 ? inner : std::string("1")) + "}";
  };
  std::string objects = "{}";
  // Starting from {} as one level, each of the kMaxJsonDepth-1 wraps adds one, so objects sits
  // exactly at the bound and deepest_objects goes one past it.
  for (int depth = 1; depth < kMaxJsonDepth; ++depth) objects = "{\"a\":" + objects + "}";
  const std::string deepest_objects = "{\"a\":" + objects + "}";
  const std::string arrays = nested(kMaxJsonDepth, '[', ']'), deeper_arrays = nested(kMaxJsonDepth + 1, '[', ']');
  // Here arrays form the whole text, so at the bound it is valid JSON but not an object; wrapping
  // it once more makes it too deep.
  const std::string bare = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string deeper_bare = "[" + bare + "]";
  const std::string bottomless(1'000'000, '[');  // far deeper than a recursive reader's stack would take
  const struct {
    const std::string& text;
    Shape expected;
  } cases[] = {
      {objects, Shape::object}, {deepest_objects, Shape::not_json}, {arrays, Shape::object},
      {deeper_arrays, Shape::not_json}, {bare, Shape::not_object}, {deeper_bare, Shape::not_json},
      {bottomless, Shape::not_json},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScannedFrame(c.text).shape(), c.expected) << c.text.substr(0, 80);
    // The library must accept every over-deep case, which shows that the refusal comes from the
    // scanner's bound. The million-bracket text never closes, so it is not JSON to the library
    // either and is skipped. Each case holds a reference, so comparing addresses identifies it.
    if (c.expected == Shape::not_json && &c.text != &bottomless) {
      EXPECT_FALSE(json::parse(c.text, nullptr, false).is_discarded()) << "the library takes any depth";
    }
  }
}

TEST(FrameScan, NotesEachMembersKeyKindAndRawText) {
  // The text has a key whose escape unescapes to type, a repeated id, and a nested object with
  // braces and a quote inside a string. It also has every value kind, an empty string, an escaped
  // non-ASCII key, and spaces around the whole.
  const std::string text =
      R"( {"t\u0079pe" : "message", "id":"first","id":"second", "nested":{"x":[1,{"y":"}]\""}],"z":{}},)"
      R"("ciphertext":"a\"b\\c\u00e9\/\ud83d\ude00\n","list":[],"none":null,"flag":false,"yes":true,)"
      R"("n":-1.5e3,"empty":"","\u00e9":"accent"} )";
  ScannedFrame frame(text);
  ASSERT_TRUE(frame.is_object());
  expect_same_members(text, frame);

  struct Expected {
    const char* key;
    JsonKind kind;
    std::string_view raw;
  };
  // Members are listed in text order with duplicates included, each key unescaped and each raw
  // value exactly as written.
  const Expected members[] = {
      {"type", JsonKind::string, R"("message")"},
      {"id", JsonKind::string, R"("first")"},
      {"id", JsonKind::string, R"("second")"},
      {"nested", JsonKind::object, R"({"x":[1,{"y":"}]\""}],"z":{}})"},
      {"ciphertext", JsonKind::string, R"("a\"b\\c\u00e9\/\ud83d\ude00\n")"},
      {"list", JsonKind::array, "[]"},
      {"none", JsonKind::null, "null"},
      {"flag", JsonKind::boolean, "false"},
      {"yes", JsonKind::boolean, "true"},
      {"n", JsonKind::number, "-1.5e3"},
      {"empty", JsonKind::string, R"("")"},
      {"\xC3\xA9", JsonKind::string, R"("accent")"},
  };
  ASSERT_EQ(frame.members().size(), std::size(members));
  for (std::size_t i = 0; i < std::size(members); ++i) {
    const auto& member = frame.members()[i];
    EXPECT_EQ(member.key(), members[i].key) << i;
    EXPECT_TRUE(member.key_is(members[i].key)) << i;
    EXPECT_EQ(member.value.kind(), members[i].kind) << i;
    EXPECT_EQ(member.value.raw(), members[i].raw) << i;
  }
  // The first key keeps both forms: key() returns it unescaped, raw_key holds it as written, and
  // key_escaped marks the difference.
  EXPECT_TRUE(frame.members()[0].key_escaped);
  EXPECT_EQ(frame.members()[0].raw_key, R"(t\u0079pe)");

  // The last of a repeated key wins, as it does for the library.
  EXPECT_EQ(frame.find("id")->text(), "second");
  EXPECT_EQ(frame.find("type")->text(), "message");
  // Lookup uses the unescaped key, so the spelling as written finds nothing.
  EXPECT_FALSE(frame.contains("t\\u0079pe"));
  EXPECT_FALSE(frame.contains("x"));  // nested members are not the frame's own
  EXPECT_FALSE(frame.contains("missing"));

  const auto* ciphertext = frame.find("ciphertext");
  EXPECT_TRUE(ciphertext->has_escapes());
  EXPECT_FALSE(frame.find("type")->has_escapes());
  EXPECT_EQ(ciphertext->text(), "a\"b\\c\xC3\xA9/\xF0\x9F\x98\x80\n");
  EXPECT_EQ(ciphertext->text_size(), ciphertext->text().size());
  EXPECT_FALSE(ciphertext->text_is("a\"b\\c"));
  EXPECT_TRUE(frame.find("empty")->text_empty());
  EXPECT_FALSE(frame.find("type")->text_empty());
  EXPECT_TRUE(frame.find("yes")->is_true());
  EXPECT_FALSE(frame.find("flag")->is_true());
  EXPECT_FALSE(frame.find("type")->is_true());
  EXPECT_FALSE(frame.find("none")->text_is("ul"));  // only a string has a text, not null between its ends

  // An object value is scanned the same way.
  ScannedFrame nested(frame.find("nested")->raw());
  // The nested member's raw text can be scanned on its own, and its quoted brace and escaped quote
  // stay inside the string value.
  ASSERT_TRUE(nested.is_object());
  EXPECT_EQ(nested.find("x")->raw(), R"([1,{"y":"}]\""}])");
}

TEST(FrameScan, UnescapesEveryKindOfEscape) {
  const std::string escaped[] = {
      R"(plain)", R"(\"\\\/\b\f\n\r\t)", R"(\u0000\u001f\u007f)", R"(\u0080\u07ff\u0800\uffff)",
      R"(\ud800\udc00\udbff\udfff)", R"(\u00E9t\u00e9)", R"(mixed \u010d and raw č)", R"(\\u0041)",
  };
  for (const auto& inner : escaped) {
    auto text = "\"" + inner + "\"";
    auto expected = json::parse(text).get<std::string>();
    // append_unescaped adds to what out already holds, so the prefix must survive.
    std::string out = "kept:";
    append_unescaped(out, inner);
    EXPECT_EQ(out, "kept:" + expected) << inner;
    // The same inner text is used as both key and value, which checks that keys unescape the same
    // way as values.
    auto frame_text = "{\"" + inner + "\":" + text + "}";
    ScannedFrame frame(frame_text);
    ASSERT_TRUE(frame.is_object()) << inner;
    EXPECT_EQ(frame.members()[0].key(), expected) << inner;
    EXPECT_EQ(frame.members()[0].value.text(), expected) << inner;
    EXPECT_EQ(frame.members()[0].value.text_size(), expected.size()) << inner;
  }
}

// Byte flips, cuts, insertions and deletions of real frames: whatever comes out, the scanner
// agrees with the library, and what it notes is what the library reads.
TEST(FrameScan, AgreesWithTheLibraryOnMutatedFrames) {
  // The seeds are realistic frames of several types, with escapes, nested values, non-ASCII text
  // and spaces around tokens.
  const std::string seeds[] = {
      R"({"type":"message","id":"0b7c9d3e-1f2a-4c5b-8d6e-7f8091a2b3c4","to":"bob_1","ciphertext":"-----BEGIN PGP MESSAGE-----\n\nwcFMA0x+/=\n=abcd\n-----END PGP MESSAGE-----\n"})",
      R"({"type":"message","id":"p-1","to":"bob_1","ciphertext":"x\u00e9\ud83d\ude00\/y","kind":"payment_status","meta":{"paymentId":"pay-9","status":"confirmed","amount":1.25e2}})",
      R"({"type":"receipt","id":"m-1","to":"alice_1","status":"read"})",
      R"({"type":"call_signal","to":"bob_1","ring":true,"ciphertext":"sdp \"offer\"\r\n","extra":[null,false,-0,[{}]]})",
      R"({"type":"typing","to":"bob_1","isTyping":false})",
      "{\"type\":\"presence_status\",\"state\":\"active\",\"note\":\"P\xC5\x99\xC3\xADli\xC5\xA1 \xF0\x9F\x90\x8E\"}",
      R"( { "type" : "auth" , "token" : "0123456789abcdef" } )",
  };
  // Mutations favour bytes that matter to JSON structure, escapes, numbers and UTF-8 boundaries;
  // one pick in three is any byte instead.
  const unsigned char interesting[] = {'"', '\\', '{', '}', '[', ']', ',', ':', 'u', 'd', '0', '9', 'e', 'E', '-',
                                       '+', '.', ' ', '\n', 0x00, 0x01, 0x1f, 0x7f, 0x80, 0xBF, 0xC3, 0xED, 0xF0, 0xF4, 0xFF};
  // A fixed seed makes every run mutate the same way, so a failure can be reproduced.
  std::mt19937 random(20261215);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  auto some_byte = [&]() -> char {
    if (pick(3) == 0) return static_cast<char>(pick(256));
    return static_cast<char>(interesting[pick(std::size(interesting))]);
  };
  int objects = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[pick(std::size(seeds))];
    // Each round makes one to three edits, and the loop stops early if a cut empties the text,
    // because no position can be picked in an empty text.
    int edits = 1 + static_cast<int>(pick(3));
    for (int e = 0; e < edits && !text.empty(); ++e) {
      auto at = pick(text.size());
      // The five edits are: overwrite one byte, cut the tail, insert a byte, delete one to four
      // bytes, or copy a slice of up to eight bytes from elsewhere to the position.
      switch (pick(5)) {
        case 0: text[at] = some_byte(); break;
        case 1: text.resize(at); break;
        case 2: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), some_byte()); break;
        case 3: text.erase(at, 1 + pick(4)); break;
        case 4: text.insert(at, text.substr(pick(text.size()), 1 + pick(8))); break;
      }
    }
    ScannedFrame frame(text);
    auto expected = library_shape(text);
    ASSERT_EQ(frame.shape(), expected) << shape_name(frame.shape()) << " for "
                                       << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    if (frame.is_object()) {
      ++objects;
      expect_same_members(text, frame);
      // The test stops at the first member mismatch and names the text, so thousands of later
      // rounds don't bury it.
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
        return;
      }
    }
    if (!frame.is_json()) ++refused;
  }
  // Both sides of the line were reached, not only one.
  EXPECT_GT(objects, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace corvalin
