/* The remote-notification registration bridge.
 *
 * The application delegate belongs to the platform, not to us; the bridge
 * hooks its two remote-notification methods at run time through the
 * Objective-C runtime, without disturbing any implementation that was there
 * before, and turns what they receive into text for two host callbacks.
 *
 * Everything here runs on the main thread: install during set-up, after the
 * application delegate exists and before the client can ask for a
 * registration. */
#ifndef CORVALIN_APNS_BRIDGE_H
#define CORVALIN_APNS_BRIDGE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives a NUL-terminated text that lives only for the duration of the
 * call. */
typedef void (*corvalin_apns_text_callback)(const char *text);

/* Remembers both callbacks (a later call replaces them) and hooks the
 * delegate's class once. Without a delegate nothing is hooked, and a later
 * call tries again. Either callback may be NULL. */
void corvalin_install_apns_bridge(corvalin_apns_text_callback token_callback,
                                  corvalin_apns_text_callback failure_callback);

/* Ask the shared application to register or unregister for remote
 * notifications; the outcome of a registration arrives through the hooked
 * delegate methods. */
void corvalin_register_for_remote_notifications(void);
void corvalin_unregister_for_remote_notifications(void);

#ifdef __cplusplus
}
#endif

#endif
