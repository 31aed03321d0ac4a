// The bridge wired to the host callbacks the way the desktop host wires them
// at set-up, on the application as it starts: what the platform reports
// arrives as host events.
#include "apns_events.h"
#include "delegate_fixture.h"

#include <string>
#include <vector>

namespace corvalin::apns::testing {
namespace {

struct Event {
  std::string name;
  std::string payload;
};

// Event sink callback whose context is the fixture's events vector; it copies both views into
// owned strings.
bool collect(void* context, std::string_view name, std::string_view payload)
{
  static_cast<std::vector<Event>*>(context)->push_back({std::string(name), std::string(payload)});
  return true;
}

TEST(PlatformApplication, StartsWithADelegateSoTheHostNeedsNoneOfItsOwn)
{
  id delegate = corvalin_objc_send_id(corvalin_platform_shared_application(), "delegate");
  EXPECT_NE(delegate, nil);
  EXPECT_EQ(delegate, corvalin_platform_default_delegate());
}

class HostWiringTest : public BridgeTest {
 protected:
  void SetUp() override
  {
    BridgeTest::SetUp();
    // BridgeTest::SetUp leaves the application with no delegate, so the default one is put back
    // first, as the application has it when it starts.
    set_delegate(corvalin_platform_default_delegate());
    set_event_sink({collect, &events});
    // Installing the host's own callbacks means each platform report reaches the sink as a named
    // event.
    corvalin_install_apns_bridge(apns_token_received, apns_registration_failed);
    ASSERT_TRUE(corvalin_apns_bridge_installed());
  }
  void TearDown() override
  {
    set_event_sink({});
    BridgeTest::TearDown();
  }

  std::vector<Event> events;
};

TEST_F(HostWiringTest, ARegistrationOnThisPlatformBecomesAnErrorEvent)
{
  // Registration on this platform fails, so exactly one error event is expected, carrying the
  // platform's no-push-service text.
  corvalin_register_for_remote_notifications();

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "native-apns-error");
  EXPECT_EQ(events[0].payload, CORVALIN_PLATFORM_NO_PUSH_SERVICE);
}

TEST_F(HostWiringTest, ADeliveredTokenBecomesATokenEvent)
{
  std::vector<unsigned char> token(32);
  // Bytes run from 0xf0 upward; at i = 16, 0xf0 + 16 = 0x100 wraps to 0x00 under the cast, which
  // is why the expected hex goes f0…ff and then 00…0f.
  for (std::size_t i = 0; i < token.size(); i++)
    token[i] = static_cast<unsigned char>(0xf0 + i);

  ASSERT_TRUE(corvalin_platform_deliver_device_token(token.data(), token.size()));

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "native-apns-token");
  EXPECT_EQ(events[0].payload, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f");
}

TEST_F(HostWiringTest, ATokenTooShortForTheServiceNeverBecomesAnEvent)
{
  // Fifteen bytes, the first 0x01 and the rest zero. The platform still accepts the delivery, but
  // no event may reach the sink.
  const unsigned char token[15] = {0x01};
  ASSERT_TRUE(corvalin_platform_deliver_device_token(token, sizeof token));
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace corvalin::apns::testing
