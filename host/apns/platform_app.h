/* Our own small stand-in for the desktop platform's application object.
 *
 * The bridge talks to an application object the way it would on a platform
 * with a push service: it asks a shared application for its delegate, hooks
 * two delegate methods, and asks the application to register or unregister
 * for remote notifications. This file builds those objects at run time as
 * Objective-C classes (no Foundation, no platform headers):
 *
 *   CorvalinObject        root class; -dispose frees an object and what it owns
 *   CorvalinApplication   +sharedApplication, -delegate, -setDelegate:,
 *                         -registerForRemoteNotifications,
 *                         -unregisterForRemoteNotifications
 *   CorvalinApplicationDelegate
 *                         the delegate the application starts with, as the
 *                         application framework would install its own; it
 *                         implements neither remote-notification method
 *   CorvalinTokenData     -bytes, -length
 *   CorvalinText          -UTF8String (NULL when the bytes are not UTF-8)
 *   CorvalinError         -localizedDescription (a CorvalinText, or nil)
 *
 * Linux has no push service, so a registration always ends in the delegate's
 * did-fail method with an error saying so; unregistering does nothing.
 * Objects handed to the delegate live only for the duration of that call.
 * Everything here runs on the main thread. */
#ifndef CORVALIN_APNS_PLATFORM_APP_H
#define CORVALIN_APNS_PLATFORM_APP_H

#include <objc/runtime.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The two delegate methods through which a registration answers. Both take
 * the application and one object (the token data or the error) and return
 * nothing. */
#define CORVALIN_DID_REGISTER_SELECTOR "application:didRegisterForRemoteNotificationsWithDeviceToken:"
#define CORVALIN_DID_FAIL_SELECTOR "application:didFailToRegisterForRemoteNotificationsWithError:"

/* What the delegate's did-fail method receives on this platform. */
#define CORVALIN_PLATFORM_NO_PUSH_SERVICE \
  "Push notification registration is not available on this platform"

/* The root of the stand-in classes; delegates may be built on it too. */
Class corvalin_platform_object_class(void);
Class corvalin_platform_application_class(void);

id corvalin_platform_shared_application(void);
/* The delegate the shared application starts with. */
id corvalin_platform_default_delegate(void);

/* The constructors copy what they are given. Release with
 * corvalin_platform_release. */
id corvalin_platform_token_data_new(const void *bytes, size_t length);
id corvalin_platform_text_new(const char *bytes, size_t length);
/* description may be NULL: an error that has no description at all. */
id corvalin_platform_error_new(const char *description, size_t length);
void corvalin_platform_release(id object);

/* What the platform does when its push service hands over a device token,
 * at registration or on its own later: the delegate's did-register method
 * receives it. Returns whether a delegate took the call. */
bool corvalin_platform_deliver_device_token(const void *bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif
