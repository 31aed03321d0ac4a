#include "delegate_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace corvalin::apns::testing {
namespace {

// What the bridge should report for kToken32: each of its 32 0xaa bytes becomes two hex digits,
// giving 64 'a's.
const std::string kToken32Hex(64, 'a');
const std::vector<unsigned char> kToken32(32, 0xaa);

IMP implementation_of(Class delegate_class, const char* selector_name)
{
  // Asks the class which implementation the selector currently maps to; nullptr when the class has
  // no such method.
  Method method = class_getInstanceMethod(delegate_class, sel_registerName(selector_name));
  return method ? method_getImplementation(method) : nullptr;
}

// A method the delegate had before the hook runs exactly once, after the
// bridge has reported, with the receiver, selector, application and argument
// of the platform's call.
void expect_called_once_as_sent(const std::vector<DelegateCall>& calls, bool delegate_had_method, id delegate,
                                const char* selector_name, id argument, std::size_t reports_by_then)
{
  // When the delegate lacked the method before the hook, no call of its own may be recorded.
  ASSERT_EQ(calls.size(), delegate_had_method ? 1u : 0u) << selector_name;
  if (!delegate_had_method)
    return;
  EXPECT_EQ(calls[0].receiver, delegate);
  EXPECT_STREQ(sel_getName(calls[0].selector), selector_name);
  EXPECT_EQ(calls[0].application, corvalin_platform_shared_application());
  EXPECT_EQ(calls[0].argument, argument);
  // reports_before counts the bridge reports already recorded when the delegate's method ran; 1
  // for did-register and 2 for did-fail show that each own method runs after the bridge has
  // reported.
  EXPECT_EQ(calls[0].reports_before, reports_by_then);
}

// The delegate may have implemented either method before the hook, both or
// neither; in every case both now lead to the bridge, and what was there
// before still runs once, with the arguments the platform passed.
class HookTest : public BridgeTest, public ::testing::WithParamInterface<DelegateMethods> {};

TEST_P(HookTest, BothMethodsReachTheBridgeAndWhatWasThereBefore)
{
  const DelegateMethods own = GetParam();
  id delegate = make_delegate(own);
  Class delegate_class = object_getClass(delegate);
  set_delegate(delegate);

  corvalin_install_apns_bridge(record_token, record_failure);
  ASSERT_TRUE(corvalin_apns_bridge_installed());

  // After install the class maps both selectors to the bridge's functions, whether or not it had
  // methods of its own.
  EXPECT_EQ(implementation_of(delegate_class, CORVALIN_DID_REGISTER_SELECTOR), CORVALIN_AS_IMP(corvalinDidRegister));
  EXPECT_EQ(implementation_of(delegate_class, CORVALIN_DID_FAIL_SELECTOR), CORVALIN_AS_IMP(corvalinDidFail));
  for (const char* selector_name : {CORVALIN_DID_REGISTER_SELECTOR, CORVALIN_DID_FAIL_SELECTOR}) {
    Method method = class_getInstanceMethod(delegate_class, sel_registerName(selector_name));
    // The hooked methods keep the delegate signature: void return, receiver, selector and two
    // objects.
    EXPECT_STREQ(method_getTypeEncoding(method), "v@:@@") << selector_name;
  }

  id token = corvalin_platform_token_data_new(kToken32.data(), kToken32.size());
  // Sent directly rather than through the platform's delivery, so the test holds the token object
  // and can compare it with what the delegate's own method received.
  ASSERT_TRUE(corvalin_objc_send_delegate(delegate, CORVALIN_DID_REGISTER_SELECTOR, application(), token));
  id error = corvalin_platform_error_new("offline", 7);
  deliver_failure(delegate, error);

  // The 32 0xaa bytes arrive as 64 'a's, and the error's description passes through unchanged.
  EXPECT_EQ(record.tokens, std::vector<std::string>{kToken32Hex});
  EXPECT_EQ(record.failures, std::vector<std::string>{"offline"});

  expect_called_once_as_sent(record.own_did_register, own.did_register, delegate, CORVALIN_DID_REGISTER_SELECTOR,
                             token, 1);
  // By then the count is 2: both the token report and the failure report precede the delegate's
  // own did-fail.
  expect_called_once_as_sent(record.own_did_fail, own.did_fail, delegate, CORVALIN_DID_FAIL_SELECTOR, error, 2);

  // The test made these objects itself, so it releases them; the platform only disposes the
  // objects it creates for a call.
  corvalin_platform_release(token);
  corvalin_platform_release(error);
}

// All four combinations of the delegate having or lacking its own did-register and did-fail.
INSTANTIATE_TEST_SUITE_P(DelegateMethods, HookTest,
                         ::testing::Values(DelegateMethods{true, true}, DelegateMethods{true, false},
                                           DelegateMethods{false, true}, DelegateMethods{false, false}),
                         [](const ::testing::TestParamInfo<DelegateMethods>& info) {
                           return std::string(info.param.did_register ? "OwnDidRegister" : "NoDidRegister") +
                                  (info.param.did_fail ? "OwnDidFail" : "NoDidFail");
                         });

TEST_F(BridgeTest, InstallingTwiceHooksOnceAndKeepsTheLatestCallbacks)
{
  id delegate = make_delegate({true, true});
  set_delegate(delegate);

  // The first install's callbacks must never fire once a second install replaces them.
  corvalin_install_apns_bridge(record_stale_token, record_stale_failure);
  corvalin_install_apns_bridge(record_token, record_failure);

  // True because the delegate's class has a did-register method to take the call.
  ASSERT_TRUE(corvalin_platform_deliver_device_token(kToken32.data(), kToken32.size()));
  corvalin_register_for_remote_notifications();

  EXPECT_EQ(record.tokens, std::vector<std::string>{kToken32Hex});
  // This platform answers every registration with the no-push-service error, so that text arrives
  // as the failure.
  EXPECT_EQ(record.failures, std::vector<std::string>{CORVALIN_PLATFORM_NO_PUSH_SERVICE});
  EXPECT_TRUE(record.stale_tokens.empty());
  EXPECT_TRUE(record.stale_failures.empty());
  // Had the second install hooked again, the bridge would be its own
  // predecessor and the delegate's own method would run twice or never.
  EXPECT_EQ(record.own_did_register.size(), 1u);
  EXPECT_EQ(record.own_did_fail.size(), 1u);
}

TEST_F(BridgeTest, HookingAClassThatAlreadyCarriesTheBridgeDoesNotCallItself)
{
  // The bridge added both methods; forgetting it leaves them on the class, so
  // the next install finds its own function as the "previous" one.
  id delegate = make_delegate({false, false});
  set_delegate(delegate);
  corvalin_install_apns_bridge(record_token, record_failure);
  corvalin_apns_bridge_reset();
  corvalin_install_apns_bridge(record_token, record_failure);

  ASSERT_TRUE(corvalin_platform_deliver_device_token(kToken32.data(), kToken32.size()));
  corvalin_register_for_remote_notifications();

  // Exactly one report each shows the hook did not also treat itself as the earlier method.
  EXPECT_EQ(record.tokens.size(), 1u);
  EXPECT_EQ(record.failures.size(), 1u);
}

TEST_F(BridgeTest, WithoutADelegateNothingIsInstalledUntilALaterInstallFindsOne)
{
  // With no delegate set, the install has nothing to hook and stays uninstalled.
  corvalin_install_apns_bridge(record_token, record_failure);
  EXPECT_FALSE(corvalin_apns_bridge_installed());

  // The delegate is messaged before the later install, so the runtime has
  // already built its dispatch table when the bridge adds did-register.
  id delegate = make_delegate({false, true});
  set_delegate(delegate);
  // The delegate has no did-register yet, so delivery is not taken; its own did-fail answers the
  // registration with no bridge to report it.
  EXPECT_FALSE(corvalin_platform_deliver_device_token(kToken32.data(), kToken32.size()));
  corvalin_register_for_remote_notifications();
  EXPECT_TRUE(record.failures.empty());
  EXPECT_EQ(record.own_did_fail.size(), 1u);

  // A later install now finds the delegate and hooks it; from then on the delegate's own did-fail
  // runs a second time, after the bridge's report.
  corvalin_install_apns_bridge(record_token, record_failure);
  EXPECT_TRUE(corvalin_apns_bridge_installed());
  EXPECT_TRUE(corvalin_platform_deliver_device_token(kToken32.data(), kToken32.size()));
  corvalin_register_for_remote_notifications();
  EXPECT_EQ(record.tokens, std::vector<std::string>{kToken32Hex});
  EXPECT_EQ(record.failures, std::vector<std::string>{CORVALIN_PLATFORM_NO_PUSH_SERVICE});
  EXPECT_EQ(record.own_did_fail.size(), 2u);
}

struct TokenCase {
  const char* name;
  std::vector<unsigned char> bytes;
  std::string hex;
};

class TokenTextTest : public BridgeTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTextTest, BytesBecomeLowerCaseHexHighNibbleFirst)
{
  set_delegate(make_delegate({false, false}));
  corvalin_install_apns_bridge(record_token, record_failure);

  // Delivery wraps the bytes in token data and sends it to the hooked did-register.
  ASSERT_TRUE(corvalin_platform_deliver_device_token(GetParam().bytes.data(), GetParam().bytes.size()));

  // Each byte becomes two lower-case digits, high nibble first, so 0x1f is 1f and not f1.
  EXPECT_EQ(record.tokens, std::vector<std::string>{GetParam().hex});
}

std::vector<unsigned char> ascending(unsigned char first, std::size_t count)
{
  std::vector<unsigned char> bytes(count);
  // 0xe0 plus 31 ends exactly at 0xff, so the HighHalf case stays within a byte.
  for (std::size_t i = 0; i < count; i++)
    bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

std::string repeated(const std::string& piece, std::size_t times)
{
  std::string text;
  for (std::size_t i = 0; i < times; i++)
    text += piece;
  return text;
}

// The one-byte case shows that the bridge converts any length; the 32-to-256 rule belongs to
// accept_device_token, not to this conversion.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenTextTest,
    ::testing::Values(
        TokenCase{"AllZero", std::vector<unsigned char>(32, 0x00), repeated("00", 32)},
        TokenCase{"AllOnes", std::vector<unsigned char>(32, 0xff), repeated("ff", 32)},
        TokenCase{"NewlineBytes", std::vector<unsigned char>(32, 0x0a), repeated("0a", 32)},
        TokenCase{"Ascending", ascending(0x00, 32),
                  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
        TokenCase{"HighHalf", ascending(0xe0, 32),
                  "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"},
        TokenCase{"NibblesNotSwapped", {0x1f, 0xf1, 0x0a, 0xa0}, "1ff10aa0"},
        TokenCase{"OneByte", {0xc3}, "c3"}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, SomethingThatIsNoTokenCallsNoTokenCallbackButStillThePreviousMethod)
{
  id delegate = make_delegate({true, true});
  set_delegate(delegate);
  corvalin_install_apns_bridge(record_token, record_failure);

  // A NULL pointer with length zero gives empty token data, which the bridge does not report.
  id empty = corvalin_platform_token_data_new(nullptr, 0);
  id not_token_data = corvalin_platform_error_new("x", 1);
  // Empty data, nil and an object that is not token data: none is a token, yet each still reaches
  // the delegate's own did-register exactly once, in order.
  const std::vector<id> arguments = {empty, nil, not_token_data};
  for (id argument : arguments)
    corvalin_objc_send_delegate(delegate, CORVALIN_DID_REGISTER_SELECTOR, application(), argument);

  EXPECT_TRUE(record.tokens.empty());
  ASSERT_EQ(record.own_did_register.size(), arguments.size());
  for (std::size_t i = 0; i < arguments.size(); i++)
    EXPECT_EQ(record.own_did_register[i].argument, arguments[i]);

  corvalin_platform_release(empty);
  corvalin_platform_release(not_token_data);
}

struct FailureCase {
  const char* name;
  bool has_error;
  bool has_description;
  std::string description;
  std::string reported;
};

class FailureTextTest : public BridgeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTextTest, TheDescriptionOrTheGenericText)
{
  const FailureCase& c = GetParam();
  id delegate = make_delegate({false, true});
  set_delegate(delegate);
  corvalin_install_apns_bridge(record_token, record_failure);

  id error = nil;
  // With has_description false this passes NULL, making an error with no description even though a
  // length is given.
  if (c.has_error)
    error = corvalin_platform_error_new(c.has_description ? c.description.data() : nullptr, c.description.size());
  deliver_failure(delegate, error);

  EXPECT_EQ(record.failures, std::vector<std::string>{c.reported});
  EXPECT_EQ(record.own_did_fail.size(), 1u);
  corvalin_platform_release(error);
}

// Invalid UTF-8, including a sequence cut short at the end, makes UTF8String return NULL and so
// gets the generic text. An empty valid description stays empty.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTextTest,
    ::testing::Values(FailureCase{"NoError", false, false, "", "APNs registration failed"},
                      FailureCase{"NoDescription", true, false, "", "APNs registration failed"},
                      FailureCase{"DescriptionNotUtf8", true, true, "no \xff\xfe network", "APNs registration failed"},
                      FailureCase{"TruncatedSequence", true, true, "s\xc3", "APNs registration failed"},
                      FailureCase{"EmptyDescriptionStaysEmpty", true, true, "", ""},
                      FailureCase{"Utf8Description", true, true, "Síť není dostupná", "Síť není dostupná"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, RegisteringOnThisPlatformFailsThroughTheDelegatesDidFailMethod)
{
  id delegate = make_delegate({false, true});
  set_delegate(delegate);
  corvalin_install_apns_bridge(record_token, record_failure);

  // The records are checked right after this call, so the failure must arrive before it returns.
  corvalin_register_for_remote_notifications();

  EXPECT_TRUE(record.tokens.empty());
  EXPECT_EQ(record.failures, std::vector<std::string>{CORVALIN_PLATFORM_NO_PUSH_SERVICE});
  ASSERT_EQ(record.own_did_fail.size(), 1u);
  EXPECT_EQ(record.own_did_fail[0].receiver, delegate);
  EXPECT_EQ(record.own_did_fail[0].application, application());
  // The error is made and released inside the registration, so only its presence is checked.
  EXPECT_NE(record.own_did_fail[0].argument, nil);
}

TEST_F(BridgeTest, UnregisteringAndRegisteringWithoutADelegateReportNothing)
{
  set_delegate(make_delegate({true, true}));
  corvalin_install_apns_bridge(record_token, record_failure);
  // Unregistering does nothing on this platform, so it records no call of any kind.
  corvalin_unregister_for_remote_notifications();

  // With no delegate, a registration is dropped before any error is made, and delivery reports
  // that no one took the token.
  set_delegate(nil);
  corvalin_register_for_remote_notifications();
  EXPECT_FALSE(corvalin_platform_deliver_device_token(kToken32.data(), kToken32.size()));

  EXPECT_TRUE(record.tokens.empty());
  EXPECT_TRUE(record.failures.empty());
  EXPECT_TRUE(record.own_did_register.empty());
  EXPECT_TRUE(record.own_did_fail.empty());
}

TEST_F(BridgeTest, ResetPutsBackTheDelegatesOwnImplementations)
{
  id delegate = make_delegate({true, true});
  Class delegate_class = object_getClass(delegate);
  // Captured before install so the check compares against the delegate class's own functions.
  IMP own_register = implementation_of(delegate_class, CORVALIN_DID_REGISTER_SELECTOR);
  IMP own_fail = implementation_of(delegate_class, CORVALIN_DID_FAIL_SELECTOR);
  set_delegate(delegate);
  corvalin_install_apns_bridge(record_token, record_failure);

  // Reset must restore these exact implementations, not merely remove the hooks.
  corvalin_apns_bridge_reset();

  EXPECT_EQ(implementation_of(delegate_class, CORVALIN_DID_REGISTER_SELECTOR), own_register);
  EXPECT_EQ(implementation_of(delegate_class, CORVALIN_DID_FAIL_SELECTOR), own_fail);
}

}  // namespace
}  // namespace corvalin::apns::testing
