/*
 * Tests the host-side rules: which texts pass as device tokens, how failure texts and invalid
 * UTF-8 are repaired, and how the two C callbacks reach the event sink. The callback tests install
 * a sink that appends to a file-level vector through its context pointer. Each test clears that
 * vector first and empties the sink afterwards, so the next test starts disconnected. A final
 * death test checks that an exception thrown by a sink ends the process instead of unwinding out
 * of the noexcept callbacks.
 */
#include "apns_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvalin::apns {
namespace {

// All one digit, so only the length differs between cases unless another digit is given.
std::string hex_of_length(std::size_t length, char digit = 'a')
{
  return std::string(length, digit);
}

struct TokenCase {
  const char* name;
  // Kept optional so a case can pass a real null pointer rather than an empty string.
  std::optional<std::string> text;  // nullopt: a null text
  std::optional<std::string> accepted;
};

class TokenRuleTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenRuleTest, AcceptsOnlyHexOfUsableLengthInLowerCase)
{
  const TokenCase& c = GetParam();
  EXPECT_EQ(accept_device_token(c.text ? c.text->c_str() : nullptr), c.accepted);
}

// Lengths are checked in bytes after repair. 31 and 257 sit just outside the inclusive bounds 32
// and 256. The invalid-byte case is 64 bytes long yet is rejected, because repair turns the byte
// into three non-hex bytes. The é case is also 64 bytes, since é takes two bytes, and fails the
// hex check like whitespace or a 0x prefix.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenRuleTest,
    ::testing::Values(
        TokenCase{"Null", std::nullopt, std::nullopt},
        TokenCase{"Empty", "", std::nullopt},
        TokenCase{"ThirtyOne", hex_of_length(31), std::nullopt},
        TokenCase{"ThirtyTwo", hex_of_length(32), hex_of_length(32)},
        TokenCase{"SixtyFour", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
        TokenCase{"TwoFiftySix", hex_of_length(256, 'f'), hex_of_length(256, 'f')},
        TokenCase{"TwoFiftySeven", hex_of_length(257, 'f'), std::nullopt},
        TokenCase{"UpperCaseLowered", "00FFAB" + hex_of_length(58, 'C'), "00ffab" + hex_of_length(58, 'c')},
        TokenCase{"NotHexLetter", hex_of_length(63) + "g", std::nullopt},
        TokenCase{"Space", hex_of_length(32) + " " + hex_of_length(31), std::nullopt},
        TokenCase{"TrailingNewline", hex_of_length(64) + "\n", std::nullopt},
        TokenCase{"Prefixed", "0x" + hex_of_length(64), std::nullopt},
        TokenCase{"InvalidUtf8", hex_of_length(32) + "\xff" + hex_of_length(31), std::nullopt},
        TokenCase{"NonAsciiLetter", hex_of_length(62) + "é", std::nullopt}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(FailureRule, NullGetsTheGenericTextEmptyStaysEmptyOtherTextPassesThrough)
{
  EXPECT_EQ(registration_failure_text(nullptr), "APNs registration failed");
  EXPECT_EQ(registration_failure_text(""), "");
  EXPECT_EQ(registration_failure_text("no valid aps-environment entitlement"), "no valid aps-environment entitlement");
  // The invalid byte becomes the three-byte replacement character, while the valid two-byte
  // letters pass through untouched.
  EXPECT_EQ(registration_failure_text("Síť \xff"), "Síť \xEF\xBF\xBD");
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string text;
};

class Utf8RepairTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8RepairTest, EachInvalidSequenceBecomesOneReplacementCharacter)
{
  EXPECT_EQ(replace_invalid_utf8(GetParam().bytes), GetParam().text);
}

// Spells the replacement character's three bytes so the expected texts stay readable; it is
// undefined after the suite.
#define R "\xEF\xBF\xBD"
// The counts show how spans are cut: the overlong pair gives two replacements and the surrogate
// three, so those are rejected byte by byte. A truncated three-byte sequence before z gives only
// one, since its two bytes form a single invalid span.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8RepairTest,
    ::testing::Values(Utf8Case{"Ascii", "abc", "abc"},
                      Utf8Case{"TwoThreeAndFourBytes", "ř€\xF0\x9F\x94\x92", "ř€\xF0\x9F\x94\x92"},
                      Utf8Case{"LoneContinuation", "a\x80z", "a" R "z"},
                      Utf8Case{"TruncatedAtEnd", "a\xE2\x82", "a" R},
                      Utf8Case{"TruncatedBeforeAscii", "\xE2\x82z", R "z"},
                      Utf8Case{"Overlong", "\xC0\xAF", R R},
                      Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", R R R},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", R R R},
                      Utf8Case{"AboveUnicode", "\xF4\x90\x80\x80", R R R R},
                      Utf8Case{"NeverALeadByte", "\xFF\xFE", R R},
                      Utf8Case{"LargestCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });
#undef R

struct Emitted {
  std::string event;
  std::string payload;
};

// Reached by record_event through the sink's context pointer; HostCallbackTest clears it before
// each test.
std::vector<Emitted> emitted;

bool record_event(void* context, std::string_view event, std::string_view payload)
{
  static_cast<std::vector<Emitted>*>(context)->push_back({std::string(event), std::string(payload)});
  // Reporting failure checks that the callbacks ignore the result; the event is still recorded.
  return false;  // a failed emission must change nothing
}

class HostCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { emitted.clear(); }
  // Empties the sink so no later test emits into a recorder.
  void TearDown() override { set_event_sink({}); }
  static void connect() { set_event_sink({record_event, &emitted}); }
};

TEST_F(HostCallbackTest, WithoutASinkBothCallbacksDropWhatTheyReceive)
{
  connect();
  // Connecting first and then setting an empty sink checks that an empty sink disconnects, not
  // just that none was ever set.
  set_event_sink({});
  apns_token_received(hex_of_length(64).c_str());
  apns_registration_failed("offline");
  apns_registration_failed(nullptr);
  EXPECT_TRUE(emitted.empty());
}

TEST_F(HostCallbackTest, AcceptedTokenIsEmittedLowerCasedAndARejectedOneNotAtAll)
{
  connect();
  apns_token_received(hex_of_length(64, 'A').c_str());
  // 31 digits fall below the minimum, and a null text is rejected before repair, so only the first
  // call emits.
  apns_token_received(hex_of_length(31).c_str());
  apns_token_received(nullptr);

  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "native-apns-token");
  EXPECT_EQ(emitted[0].payload, hex_of_length(64, 'a'));
}

TEST_F(HostCallbackTest, EveryFailureIsEmittedWithItsText)
{
  connect();
  apns_registration_failed(nullptr);
  // An empty text is not a missing one: it passes through empty instead of taking the generic
  // text.
  apns_registration_failed("");
  apns_registration_failed("offline");

  ASSERT_EQ(emitted.size(), 3u);
  for (const Emitted& e : emitted)
    EXPECT_EQ(e.event, "native-apns-error");
  EXPECT_EQ(emitted[0].payload, "APNs registration failed");
  EXPECT_EQ(emitted[1].payload, "");
  EXPECT_EQ(emitted[2].payload, "offline");
}

bool throwing_sink(void*, std::string_view, std::string_view)
{
  throw std::runtime_error("emission broke");
}

using HostCallbackDeathTest = HostCallbackTest;

TEST_F(HostCallbackDeathTest, AFailureInsideACallbackEndsTheProcessInsteadOfUnwinding)
{
  // In the threadsafe style each death check runs in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both callbacks are noexcept, so an exception thrown by the sink ends the process.
  set_event_sink({throwing_sink, nullptr});
  const std::string token = hex_of_length(64);
  // An empty pattern accepts any output, so only the death itself is checked.
  EXPECT_DEATH(apns_token_received(token.c_str()), "");
  EXPECT_DEATH(apns_registration_failed("offline"), "");
}

}  // namespace
}  // namespace corvalin::apns
