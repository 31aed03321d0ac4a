/* The bridge's replacement delegate methods and what it keeps about the
 * hooked class, for the platform layer and the tests. */
#ifndef CORVALIN_APNS_BRIDGE_HOOKS_H
#define CORVALIN_APNS_BRIDGE_HOOKS_H

#include "apns_bridge.h"
#include "platform_app.h"

#include <objc/runtime.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CORVALIN_DELEGATE_METHOD_TYPES "v@:@@"
#define CORVALIN_APNS_FAILED_TEXT "APNs registration failed"

void corvalinDidRegister(id receiver, SEL selector, id application, id device_token);
void corvalinDidFail(id receiver, SEL selector, id application, id error);

bool corvalin_apns_bridge_installed(void);

/* Only for tests: put back the implementations the bridge replaced and
 * forget callbacks and hooks, so that the next install starts afresh.
 * Methods the bridge added stay on their class and call nothing. */
void corvalin_apns_bridge_reset(void);

#ifdef __cplusplus
}
#endif

#endif
