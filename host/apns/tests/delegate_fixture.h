// Delegate classes built at run time for the bridge tests, and a record of
// everything the bridge and those classes were called with.
#pragma once

#include "apns_bridge_hooks.h"
#include "objc_send.h"
#include "platform_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalin::apns::testing {

struct DelegateCall {
  id receiver;
  SEL selector;
  id application;
  id argument;
  // How many tokens and failures the bridge had reported when the call came.
  std::size_t reports_before;
};

struct Record {
  std::size_t reports() const { return tokens.size() + failures.size(); }

  std::vector<std::string> tokens;
  std::vector<std::string> failures;
  // Reached only through callbacks that a later install replaced.
  std::vector<std::string> stale_tokens;
  std::vector<std::string> stale_failures;
  // Calls of the delegate's own implementations.
  std::vector<DelegateCall> own_did_register;
  std::vector<DelegateCall> own_did_fail;
};

extern Record record;

void record_token(const char* text);
void record_failure(const char* text);
void record_stale_token(const char* text);
void record_stale_failure(const char* text);

struct DelegateMethods {
  bool did_register;
  bool did_fail;
};

// A fresh class (classes cannot be removed, so every test gets new ones)
// whose own implementations, where it has them, append to the record.
Class make_delegate_class(DelegateMethods methods);
id make_delegate(DelegateMethods methods);

// Bridge forgotten, no application delegate, empty record; afterwards the
// application gets back the delegate it started with.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static id application() { return corvalin_platform_shared_application(); }
  static void set_delegate(id delegate);
  // What the platform does when a registration fails.
  static void deliver_failure(id delegate, id error);
};

}  // namespace corvalin::apns::testing
