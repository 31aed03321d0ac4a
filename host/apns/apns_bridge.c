#include "apns_bridge.h"
#include "apns_bridge_hooks.h"

#include "objc_send.h"
#include "platform_app.h"

#include <stdint.h>
#include <stdlib.h>

/* Written on the main thread during set-up and read by delegate calls on the
 * same thread, so they need no locking. */
static corvalin_apns_text_callback token_callback;
static corvalin_apns_text_callback failure_callback;
static IMP previous_did_register;
static IMP previous_did_fail;
static bool installed;
static Class hooked_class;

static const char hex_digits[] = "0123456789abcdef";

/* Gives the delegate's class the bridge's implementation for one selector and
 * returns the implementation that must still be called after it, if any. */
static IMP hook(Class delegate_class, const char *selector_name, IMP replacement)
{
  SEL selector = sel_registerName(selector_name);
  Method method = class_getInstanceMethod(delegate_class, selector);
  if (method == NULL) {
    class_addMethod(delegate_class, selector, replacement, CORVALIN_DELEGATE_METHOD_TYPES);
    return NULL;
  }
  IMP previous = method_setImplementation(method, replacement);
  /* The class may already carry the bridge (a method it added earlier, or one
   * inherited from a class hooked before); calling that "previous" one would
   * call ourselves without end. */
  return previous == replacement ? NULL : previous;
}

static void unhook(Class delegate_class, const char *selector_name, IMP previous)
{
  if (previous == NULL)
    return;
  Method method = class_getInstanceMethod(delegate_class, sel_registerName(selector_name));
  if (method != NULL)
    method_setImplementation(method, previous);
}

/* Asked the platform's way, by a class message, rather than through a C
 * accessor: the bridge relies on nothing but the runtime and the messages the
 * application object answers. */
static id shared_application(void)
{
  return corvalin_objc_send_id((id)corvalin_platform_application_class(), "sharedApplication");
}

void corvalin_install_apns_bridge(corvalin_apns_text_callback on_token, corvalin_apns_text_callback on_failure)
{
  token_callback = on_token;
  failure_callback = on_failure;
  if (installed)
    return;

  id delegate = corvalin_objc_send_id(shared_application(), "delegate");
  if (delegate == nil)
    return;

  Class delegate_class = object_getClass(delegate);
  previous_did_register = hook(delegate_class, CORVALIN_DID_REGISTER_SELECTOR, CORVALIN_AS_IMP(corvalinDidRegister));
  previous_did_fail = hook(delegate_class, CORVALIN_DID_FAIL_SELECTOR, CORVALIN_AS_IMP(corvalinDidFail));
  hooked_class = delegate_class;
  installed = true;
}

void corvalin_register_for_remote_notifications(void)
{
  corvalin_objc_send_void(shared_application(), "registerForRemoteNotifications");
}

void corvalin_unregister_for_remote_notifications(void)
{
  corvalin_objc_send_void(shared_application(), "unregisterForRemoteNotifications");
}

static void send_token_as_hex(const unsigned char *bytes, size_t length)
{
  if (length > (SIZE_MAX - 1) / 2)
    return;
  char *hex = calloc(length * 2 + 1, 1);
  if (hex == NULL)
    return;
  for (size_t i = 0; i < length; i++) {
    hex[2 * i] = hex_digits[bytes[i] >> 4];
    hex[2 * i + 1] = hex_digits[bytes[i] & 0x0f];
  }
  token_callback(hex);
  free(hex);
}

void corvalinDidRegister(id receiver, SEL selector, id application, id device_token)
{
  const unsigned char *bytes = corvalin_objc_send_pointer(device_token, "bytes");
  size_t length = corvalin_objc_send_size(device_token, "length");

  if (token_callback != NULL && bytes != NULL && length > 0)
    send_token_as_hex(bytes, length);

  if (previous_did_register != NULL)
    CORVALIN_IMP_AS(corvalin_delegate_method, previous_did_register)(receiver, selector, application, device_token);
}

void corvalinDidFail(id receiver, SEL selector, id application, id error)
{
  if (failure_callback != NULL) {
    id description = corvalin_objc_send_id(error, "localizedDescription");
    const char *text = corvalin_objc_send_pointer(description, "UTF8String");
    failure_callback(text != NULL ? text : CORVALIN_APNS_FAILED_TEXT);
  }

  if (previous_did_fail != NULL)
    CORVALIN_IMP_AS(corvalin_delegate_method, previous_did_fail)(receiver, selector, application, error);
}

bool corvalin_apns_bridge_installed(void)
{
  return installed;
}

void corvalin_apns_bridge_reset(void)
{
  if (installed) {
    unhook(hooked_class, CORVALIN_DID_REGISTER_SELECTOR, previous_did_register);
    unhook(hooked_class, CORVALIN_DID_FAIL_SELECTOR, previous_did_fail);
  }
  token_callback = NULL;
  failure_callback = NULL;
  previous_did_register = NULL;
  previous_did_fail = NULL;
  hooked_class = Nil;
  installed = false;
}
