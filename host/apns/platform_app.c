/*
 * Builds a set of Objective-C classes on the GNU runtime, once per process and on first use. They
 * stand in for the platform's application, its default delegate, token data, text and error
 * objects. Each object keeps its state in indexed bytes after isa, which state_of returns and
 * callers cast to the struct for that class. Every public entry calls ensure_classes first, so
 * create_classes has run before any class or the shared application is touched. A registration
 * answers at once through the delegate's did-fail method, and a delivered token reaches its
 * did-register method; either object is disposed right after the send returns.
 */
#include "platform_app.h"

#include "objc_send.h"
#include "utf8.h"

#include <pthread.h>
#include <stdalign.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each stand-in object keeps its state in the indexed bytes after the isa
 * pointer, so no instance variables beyond isa need describing to the
 * runtime. */
struct application_state {
  /* Stored as given by setDelegate:; nothing here releases it. */
  id delegate;
};

struct token_state {
  /* Counts the bytes in the flexible array that follows; zero for a token made from a NULL
     pointer. */
  size_t length;
  unsigned char bytes[];
};

struct text_state {
  /* Fixed at creation by corvalin_utf8_is_valid over the given bytes; when false, UTF8String
     returns NULL even though the bytes are kept. */
  bool utf8;
  size_t length;
  char bytes[]; /* NUL-terminated */
};

struct error_state {
  /* Owned by the error: error_dispose releases it before freeing the error itself. */
  id description;
};

static Class object_class;
static Class application_class;
static Class token_class;
static Class text_class;
static Class error_class;
static Class default_delegate_class;
static id shared_application;
static id default_delegate;
/* Makes concurrent first calls still build the classes and the shared objects exactly once. */
static pthread_once_t classes_once = PTHREAD_ONCE_INIT;

static void *state_of(id object)
{
  return object_getIndexedIvars(object);
}

static id new_object(Class class_, size_t state_size)
{
  /* The state_size extra bytes are allocated after the instance and become the object's indexed
     ivars. */
  id object = class_createInstance(class_, state_size);
  if (object == nil) {
    fputs("corvalin: out of memory creating a platform object\n", stderr);
    abort();
  }
  return object;
}

static void add_method(Class class_, const char *selector_name, IMP imp, const char *types)
{
  class_addMethod(class_, sel_registerName(selector_name), imp, types);
}

static Class begin_class(Class superclass, const char *name)
{
  Class class_ = objc_allocateClassPair(superclass, name, 0);
  if (class_ == Nil) {
    /* Someone else in the process owns the name: the stand-in cannot work. */
    fprintf(stderr, "corvalin: cannot create the platform class %s\n", name);
    abort();
  }
  return class_;
}

/* CorvalinObject */

static void object_dispose_method(id self, SEL selector)
{
  (void)selector;
  object_dispose(self);
}

/* CorvalinApplication */

static id application_shared(id self, SEL selector)
{
  (void)self;
  (void)selector;
  return corvalin_platform_shared_application();
}

static id application_delegate(id self, SEL selector)
{
  (void)selector;
  /* Register and deliver also call this directly with a NULL selector, which is unused. */
  return ((struct application_state *)state_of(self))->delegate;
}

static void application_set_delegate(id self, SEL selector, id delegate)
{
  (void)selector;
  ((struct application_state *)state_of(self))->delegate = delegate;
}

static void application_register(id self, SEL selector)
{
  (void)selector;
  id delegate = application_delegate(self, NULL);
  /* With no delegate there is no one to answer, so a registration does nothing at all. */
  if (delegate == nil)
    return;
  /* sizeof counts the terminating NUL, hence the minus one; the error copies the text into its own
     CorvalinText. */
  static const char reason[] = CORVALIN_PLATFORM_NO_PUSH_SERVICE;
  id error = corvalin_platform_error_new(reason, sizeof reason - 1);
  /* The result is ignored: a delegate without the did-fail method, like the default delegate,
     simply gets no answer. */
  corvalin_objc_send_delegate(delegate, CORVALIN_DID_FAIL_SELECTOR, self, error);
  /* The error lives only for the send; releasing it also disposes its description text. */
  corvalin_platform_release(error);
}

static void application_unregister(id self, SEL selector)
{
  (void)self;
  (void)selector;
}

/* CorvalinTokenData */

static const void *token_bytes(id self, SEL selector)
{
  (void)selector;
  return ((struct token_state *)state_of(self))->bytes;
}

static size_t token_length(id self, SEL selector)
{
  (void)selector;
  return ((struct token_state *)state_of(self))->length;
}

/* CorvalinText */

static const char *text_utf8(id self, SEL selector)
{
  (void)selector;
  struct text_state *state = state_of(self);
  /* The bytes are always NUL-terminated, but text that is not UTF-8 is withheld rather than passed
     on. */
  return state->utf8 ? state->bytes : NULL;
}

/* CorvalinError */

static id error_description(id self, SEL selector)
{
  (void)selector;
  return ((struct error_state *)state_of(self))->description;
}

static void error_dispose(id self, SEL selector)
{
  (void)selector;
  corvalin_platform_release(((struct error_state *)state_of(self))->description);
  object_dispose(self);
}

static void create_classes(void)
{
  /* A Nil superclass makes a new root class, which is why it needs its own isa ivar and dispose
     method. */
  object_class = begin_class(Nil, "CorvalinObject");
  /* A root class made at run time has no isa slot until it is given one. */
  class_addIvar(object_class, "isa", sizeof(Class), (unsigned char)__builtin_ctz(alignof(Class)), "#");
  add_method(object_class, "dispose", CORVALIN_AS_IMP(object_dispose_method), "v@:");
  objc_registerClassPair(object_class);

  application_class = begin_class(object_class, "CorvalinApplication");
  /* sharedApplication is a class method, so it goes on the metaclass, which object_getClass
     returns for a class. */
  add_method(object_getClass((id)application_class), "sharedApplication", CORVALIN_AS_IMP(application_shared),
             "@@:");
  add_method(application_class, "delegate", CORVALIN_AS_IMP(application_delegate), "@@:");
  add_method(application_class, "setDelegate:", CORVALIN_AS_IMP(application_set_delegate), "v@:@");
  add_method(application_class, "registerForRemoteNotifications", CORVALIN_AS_IMP(application_register), "v@:");
  add_method(application_class, "unregisterForRemoteNotifications", CORVALIN_AS_IMP(application_unregister),
             "v@:");
  objc_registerClassPair(application_class);

  token_class = begin_class(object_class, "CorvalinTokenData");
  add_method(token_class, "bytes", CORVALIN_AS_IMP(token_bytes), "r^v@:");
  add_method(token_class, "length", CORVALIN_AS_IMP(token_length), "Q@:");
  objc_registerClassPair(token_class);

  text_class = begin_class(object_class, "CorvalinText");
  add_method(text_class, "UTF8String", CORVALIN_AS_IMP(text_utf8), "r*@:");
  objc_registerClassPair(text_class);

  error_class = begin_class(object_class, "CorvalinError");
  add_method(error_class, "localizedDescription", CORVALIN_AS_IMP(error_description), "@@:");
  /* Overrides the root's dispose so the owned description is released before the error is freed. */
  add_method(error_class, "dispose", CORVALIN_AS_IMP(error_dispose), "v@:");
  objc_registerClassPair(error_class);

  default_delegate_class = begin_class(object_class, "CorvalinApplicationDelegate");
  /* Adds no methods, so this delegate answers neither remote-notification selector until something
     adds them to its class. */
  objc_registerClassPair(default_delegate_class);

  default_delegate = new_object(default_delegate_class, 0);
  /* The application starts out with the default delegate, so a registration before any
     setDelegate: reaches it and, since it has no did-fail method, reports nothing. */
  shared_application = new_object(application_class, sizeof(struct application_state));
  ((struct application_state *)state_of(shared_application))->delegate = default_delegate;
}

static void ensure_classes(void)
{
  pthread_once(&classes_once, create_classes);
}

Class corvalin_platform_object_class(void)
{
  ensure_classes();
  return object_class;
}

Class corvalin_platform_application_class(void)
{
  ensure_classes();
  return application_class;
}

id corvalin_platform_shared_application(void)
{
  ensure_classes();
  return shared_application;
}

id corvalin_platform_default_delegate(void)
{
  ensure_classes();
  return default_delegate;
}

id corvalin_platform_token_data_new(const void *bytes, size_t length)
{
  ensure_classes();
  /* A NULL pointer always yields an empty token, whatever length was passed. */
  if (bytes == NULL)
    length = 0;
  /* Keeps the allocation size from wrapping; a length of SIZE_MAX, for example, would overflow
     once the header size is added. */
  if (length > SIZE_MAX - sizeof(struct token_state))
    return nil;
  id token = new_object(token_class, sizeof(struct token_state) + length);
  struct token_state *state = state_of(token);
  state->length = length;
  if (length > 0)
    memcpy(state->bytes, bytes, length);
  return token;
}

id corvalin_platform_text_new(const char *bytes, size_t length)
{
  ensure_classes();
  if (bytes == NULL)
    length = 0;
  /* One extra byte is needed for the terminator, so the bound subtracts one more than it does for
     tokens. */
  if (length > SIZE_MAX - sizeof(struct text_state) - 1)
    return nil;
  id text = new_object(text_class, sizeof(struct text_state) + length + 1);
  struct text_state *state = state_of(text);
  state->length = length;
  state->utf8 = corvalin_utf8_is_valid((const unsigned char *)bytes, length);
  if (length > 0)
    memcpy(state->bytes, bytes, length);
  /* Written even when length is zero, so an empty text still has a terminated buffer. */
  state->bytes[length] = '\0';
  return text;
}

id corvalin_platform_error_new(const char *description, size_t length)
{
  ensure_classes();
  id error = new_object(error_class, sizeof(struct error_state));
  /* Only a non-NULL description gets a text object; its length is taken as given. */
  if (description != NULL)
    ((struct error_state *)state_of(error))->description = corvalin_platform_text_new(description, length);
  return error;
}

void corvalin_platform_release(id object)
{
  /* Goes through the runtime so each class's own dispose runs, the error's included; a nil object
     has no method and nothing happens. */
  corvalin_objc_send_void(object, "dispose");
}

bool corvalin_platform_deliver_device_token(const void *bytes, size_t length)
{
  id application = corvalin_platform_shared_application();
  /* The delegate is read fresh on each delivery, so a later setDelegate: takes effect immediately. */
  id delegate = application_delegate(application, NULL);
  id token = corvalin_platform_token_data_new(bytes, length);
  /* False when there is no delegate or it lacks did-register; the token is released either way
     once the send returns. */
  bool delivered = corvalin_objc_send_delegate(delegate, CORVALIN_DID_REGISTER_SELECTOR, application, token);
  corvalin_platform_release(token);
  return delivered;
}
