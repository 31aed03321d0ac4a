/*
 * Builds uniquely named delegate classes at run time and gives BridgeTest its set-up and
 * tear-down, all feeding one global record. The record_* functions append text to the record's
 * four string lists. The own_* implementations, added only when DelegateMethods asks for them,
 * store their arguments with the value of record.reports() at that moment, so a test can tell
 * whether the delegate ran before or after the bridge reported. SetUp resets the bridge, clears
 * the delegate and empties the record; TearDown resets again and restores the platform's default
 * delegate.
 */
#include "delegate_fixture.h"

#include <atomic>

namespace corvalin::apns::testing {

Record record;

void record_token(const char* text) { record.tokens.emplace_back(text); }
void record_failure(const char* text) { record.failures.emplace_back(text); }
void record_stale_token(const char* text) { record.stale_tokens.emplace_back(text); }
void record_stale_failure(const char* text) { record.stale_failures.emplace_back(text); }

namespace {

void own_did_register(id receiver, SEL selector, id application, id token)
{
  record.own_did_register.push_back({receiver, selector, application, token, record.reports()});
}

void own_did_fail(id receiver, SEL selector, id application, id error)
{
  record.own_did_fail.push_back({receiver, selector, application, error, record.reports()});
}

}  // namespace

Class make_delegate_class(DelegateMethods methods)
{
  // The counter gives each class a new name, since classes cannot be removed and
  // objc_allocateClassPair returns Nil for a name already in use.
  static std::atomic<int> serial{0};
  std::string name = "CorvalinTestDelegate" + std::to_string(++serial);
  Class delegate_class = objc_allocateClassPair(corvalin_platform_object_class(), name.c_str(), 0);
  // The type encoding v@:@@ is a void return, the receiver, the selector and two object arguments,
  // which matches both own_* signatures.
  if (methods.did_register)
    class_addMethod(delegate_class, sel_registerName(CORVALIN_DID_REGISTER_SELECTOR),
                    CORVALIN_AS_IMP(own_did_register), "v@:@@");
  if (methods.did_fail)
    class_addMethod(delegate_class, sel_registerName(CORVALIN_DID_FAIL_SELECTOR), CORVALIN_AS_IMP(own_did_fail),
                    "v@:@@");
  objc_registerClassPair(delegate_class);
  return delegate_class;
}

id make_delegate(DelegateMethods methods)
{
  return class_createInstance(make_delegate_class(methods), 0);
}

void BridgeTest::SetUp()
{
  corvalin_apns_bridge_reset();
  set_delegate(nil);
  record = {};
}

void BridgeTest::TearDown()
{
  corvalin_apns_bridge_reset();
  set_delegate(corvalin_platform_default_delegate());
}

void BridgeTest::set_delegate(id delegate)
{
  ASSERT_TRUE(corvalin_objc_send_object(application(), "setDelegate:", delegate));
}

void BridgeTest::deliver_failure(id delegate, id error)
{
  corvalin_objc_send_delegate(delegate, CORVALIN_DID_FAIL_SELECTOR, application(), error);
}

}  // namespace corvalin::apns::testing
