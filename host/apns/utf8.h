/* One step of UTF-8 decoding, shared by the platform stand-in (which must
 * know whether a text has a UTF-8 form) and the host callbacks (which
 * replace what is not UTF-8). */
#ifndef CORVALIN_APNS_UTF8_H
#define CORVALIN_APNS_UTF8_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Looks at the sequence starting at bytes[0] (available > 0). Returns how
 * many bytes it spans and sets *valid. An invalid sequence spans its maximal
 * well-formed prefix, at least one byte, so that replacing each invalid span
 * with U+FFFD gives the replacements the Unicode standard recommends. */
size_t corvalin_utf8_sequence(const unsigned char *bytes, size_t available, bool *valid);

bool corvalin_utf8_is_valid(const unsigned char *bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif
