/*
 * Decodes one UTF-8 sequence at a time by the class of its lead byte, and validates whole buffers
 * by stepping over those sequences until one is invalid.
 */
#include "utf8.h"

size_t corvalin_utf8_sequence(const unsigned char *bytes, size_t available, bool *valid)
{
  unsigned char lead = bytes[0];
  size_t continuation;
  /* Bounds of the first continuation byte; the lead byte narrows them to
   * rule out overlong forms, surrogates and code points above U+10FFFF. */
  unsigned char low = 0x80, high = 0xBF;

  *valid = false;
  if (lead < 0x80) {
    *valid = true;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead == 0xE0) {
    continuation = 2;
    low = 0xA0;
  } else if (lead == 0xED) {
    continuation = 2;
    high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    continuation = 2;
  } else if (lead == 0xF0) {
    continuation = 3;
    low = 0x90;
  } else if (lead == 0xF4) {
    continuation = 3;
    high = 0x8F;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    continuation = 3;
  } else {
    /* Bytes 80..C1 and F5..FF cannot start a sequence, so each spans one invalid byte. */
    return 1;
  }

  /* Only the first continuation byte uses the narrowed bounds; later ones use 80..BF. Running out
     of input at byte i returns i, so E2 82 with available 2 spans 2 bytes and is invalid. */
  for (size_t i = 1; i <= continuation; i++) {
    if (i >= available || bytes[i] < low || bytes[i] > high)
      return i;
    low = 0x80;
    high = 0xBF;
  }
  *valid = true;
  return continuation + 1;
}

bool corvalin_utf8_is_valid(const unsigned char *bytes, size_t length)
{
  size_t at = 0;
  while (at < length) {
    bool valid;
    at += corvalin_utf8_sequence(bytes + at, length - at, &valid);
    if (!valid)
      return false;
  }
  return true;
}
