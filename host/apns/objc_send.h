/* Message sends from C on the GNU Objective-C runtime.
 *
 * GNU libobjc has no objc_msgSend: a send is a lookup of the implementation
 * followed by a call through it, cast to the method's real type. These
 * helpers do both, and treat a nil receiver or one that lacks the method as
 * "nothing answered" -- on GNU libobjc an unrecognised selector goes down the
 * forwarding path, which aborts the whole process. */
#ifndef CORVALIN_APNS_OBJC_SEND_H
#define CORVALIN_APNS_OBJC_SEND_H

#include <objc/runtime.h>
#include <objc/message.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* IMP is declared variadic; calling through it as such would pass the
 * arguments the wrong way, so every call goes through the method's own type.
 * The detour through void (*)(void) is the one cast -Wcast-function-type
 * accepts between unrelated function types. */
#define CORVALIN_IMP_AS(function_type, imp) ((function_type)(void (*)(void))(imp))
#define CORVALIN_AS_IMP(function) ((IMP)(void (*)(void))(function))

/* The two-object methods of an application delegate: receiver, selector,
 * application, and the token data or the error. */
typedef void (*corvalin_delegate_method)(id receiver, SEL selector, id application, id argument);

static inline IMP corvalin_objc_lookup(id receiver, SEL selector)
{
  if (receiver == nil || selector == NULL)
    return NULL;
  if (!class_respondsToSelector(object_getClass(receiver), selector))
    return NULL;
  return objc_msg_lookup(receiver, selector);
}

static inline id corvalin_objc_send_id(id receiver, const char *selector_name)
{
  SEL selector = sel_registerName(selector_name);
  IMP imp = corvalin_objc_lookup(receiver, selector);
  return imp ? CORVALIN_IMP_AS(id (*)(id, SEL), imp)(receiver, selector) : nil;
}

static inline const void *corvalin_objc_send_pointer(id receiver, const char *selector_name)
{
  SEL selector = sel_registerName(selector_name);
  IMP imp = corvalin_objc_lookup(receiver, selector);
  return imp ? CORVALIN_IMP_AS(const void *(*)(id, SEL), imp)(receiver, selector) : NULL;
}

static inline size_t corvalin_objc_send_size(id receiver, const char *selector_name)
{
  SEL selector = sel_registerName(selector_name);
  IMP imp = corvalin_objc_lookup(receiver, selector);
  return imp ? CORVALIN_IMP_AS(size_t (*)(id, SEL), imp)(receiver, selector) : 0;
}

/* Returns whether the receiver had the method. */
static inline bool corvalin_objc_send_void(id receiver, const char *selector_name)
{
  SEL selector = sel_registerName(selector_name);
  IMP imp = corvalin_objc_lookup(receiver, selector);
  if (imp == NULL)
    return false;
  CORVALIN_IMP_AS(void (*)(id, SEL), imp)(receiver, selector);
  return true;
}

static inline bool corvalin_objc_send_object(id receiver, const char *selector_name, id argument)
{
  SEL selector = sel_registerName(selector_name);
  IMP imp = corvalin_objc_lookup(receiver, selector);
  if (imp == NULL)
    return false;
  CORVALIN_IMP_AS(void (*)(id, SEL, id), imp)(receiver, selector, argument);
  return true;
}

static inline bool corvalin_objc_send_delegate(id receiver, const char *selector_name, id application,
                                               id argument)
{
  SEL selector = sel_registerName(selector_name);
  IMP imp = corvalin_objc_lookup(receiver, selector);
  if (imp == NULL)
    return false;
  CORVALIN_IMP_AS(corvalin_delegate_method, imp)(receiver, selector, application, argument);
  return true;
}

#ifdef __cplusplus
}
#endif

#endif
