// The code-point cursor over UTF-8 text and what is built on it: comparisons (plain, mapped, with
// stop positions), the built-in character maps and the mapped hash of values.
#include "zynsal/strcursor.h"

#include <cstring>

#include "value_internal.h"
#include "zyndigest/fnv1a.h"
#include "zynsal/unicode.h"
#include "zynsal/utf8.h"

namespace {

int32_t mapAsciiLower(uint32_t c, uint32_t *out) {
  out[0] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return 1;
}

// The two ranges leave out 0xD7, the multiplication sign, which has no lower case. In the others
// the lower-case letter lies 32 higher, as in 0xC0 to 0xE0.
uint32_t latin1Lower(uint32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return c + 32;
  return c;
}

int32_t mapLatin1Lower(uint32_t c, uint32_t *out) {
  out[0] = latin1Lower(c);
  return 1;
}

// Two characters fold outside the simple rule: the micro sign becomes the Greek letter mu, and the
// sharp s becomes two letters, so out needs room for at least two values.
int32_t mapLatin1Fold(uint32_t c, uint32_t *out) {
  if (c == 0xB5) {
    out[0] = 0x3BC;
    return 1;
  }
  if (c == 0xDF) {
    out[0] = out[1] = 's';
    return 2;
  }
  out[0] = latin1Lower(c);
  return 1;
}

int32_t mapUnicodeFold(uint32_t c, uint32_t *out) { return ZynUnicode_foldFull(c, out); }

void clearCursor(ZynString *s) { std::memset(s, 0, sizeof *s); }

void *stringInit(void *object, int32_t) {
  clearCursor(static_cast<ZynString *>(object));
  return object;
}

// The cursor only borrows its text and its map, so there is nothing to free; both must outlive its
// use.
void stringDestroy(void *) {}

void *stringRecycle(void *object, int32_t) {
  clearCursor(static_cast<ZynString *>(object));
  return object;
}

// A negative length means NUL-terminated text. With a positive length a leading NUL counts as
// content, so such text is not empty.
bool isEmptyText(const char *t, int32_t n) { return !t || n == 0 || (n < 0 && t[0] == 0); }

}  // namespace

extern "C" {

const ZynCharMap ZynCharMap_asciiLower = {0, 0x41, 0x5A, mapAsciiLower};
const ZynCharMap ZynCharMap_latin1Lower = {0, 0x41, 0xFF, mapLatin1Lower};
const ZynCharMap ZynCharMap_latin1Fold = {1, 0x41, 0xFF, mapLatin1Fold};
const ZynCharMap ZynCharMap_unicodeFold = {1, 0x41, 0x1FFFF, mapUnicodeFold};

// A missing map passes the character through unchanged. The result is the number of values written
// to out, and 0 means the character is dropped.
int32_t ZynCharMap_apply(const ZynCharMap *map, uint32_t c, uint32_t *out) {
  if (!out) return 0;
  if (!map || !map->map) {
    out[0] = c;
    return 1;
  }
  return map->map(c, out);
}

ZYN_CLASS_DEFINE(ZynString, "ZynString", sizeof(ZynString), stringInit, stringDestroy,
                 stringRecycle)
ZYN_CLASS_DEFINE_NEW(ZynString)

ZynString *ZynString_set(ZynString *s, const char *text, int32_t length, int32_t stopAtNul,
                         const ZynCharMap *map) {
  if (!s) return nullptr;
  clearCursor(s);
  s->start = s->mark = s->position = text;
  s->map = map;
  // Without a length the NUL is the only end there is, so the stopAtNul argument is ignored.
  if (length < 0) {
    s->end = nullptr;
    s->stopAtNul = 1;
  } else {
    s->end = text ? text + length : nullptr;
    s->stopAtNul = stopAtNul;
  }
  return s;
}

// Decodes a character only when no mapped output is waiting, then keeps the result pending, so
// repeated peeks return the same value until ZynString_advance consumes it.
int32_t ZynString_peek(ZynString *s) {
  if (!s) return ZYN_UTF8_EMPTY;
  if (s->pendingCount > 0 && s->pendingIndex < s->pendingCount) {
    return static_cast<int32_t>(s->pending[s->pendingIndex]);
  }
  if (!s->position) return ZYN_UTF8_EMPTY;
  for (;;) {
    if (s->end && s->position >= s->end) return ZYN_UTF8_EMPTY;
    uint64_t available = s->end ? static_cast<uint64_t>(s->end - s->position) : ZYN_UTF8_NOLIMIT;
    const char *next = s->position;
    s->mark = s->position;
    int32_t c = ZynUtf8_decode(s->position, available, s->stopAtNul, &next);
    if (c == ZYN_UTF8_EMPTY) return c;  // the NUL stays unread: the text ends there
    // The cursor moves by at least one byte even if the decoder reports no progress, so malformed
    // input cannot hold the loop in place.
    s->position = next > s->position ? next : s->position + 1;
    // An invalid sequence leaves nothing pending. It is reported once, and the next peek goes on
    // with the bytes after it.
    if (c < 0) return c;
    if (!s->map) {
      s->pending[0] = static_cast<uint32_t>(c);
      s->pendingCount = 1;
      s->pendingIndex = 0;
      return c;
    }
    uint32_t out[4];
    int32_t n = ZynCharMap_apply(s->map, static_cast<uint32_t>(c), out);
    if (n > 4) n = 4;
    // A map that yields nothing drops the character, and the loop decodes the following one.
    if (n > 0) {
      std::memcpy(s->pending, out, sizeof(uint32_t) * static_cast<size_t>(n));
      s->pendingCount = n;
      s->pendingIndex = 0;
      return static_cast<int32_t>(out[0]);
    }
  }
}

// Does nothing unless a peek has left output pending. The mark moves on only after the last mapped
// value: when a fold turns one character into "ss", the first advance still leaves the mark on
// that character.
void ZynString_advance(ZynString *s) {
  if (!s || s->pendingCount <= 0) return;
  if (++s->pendingIndex >= s->pendingCount) {
    s->pendingCount = 0;
    s->pendingIndex = 0;
    s->mark = s->position;
  }
}

// On a fresh cursor nothing is pending yet, so the first call returns the first character rather
// than the second.
int32_t ZynString_next(ZynString *s) {
  ZynString_advance(s);
  return ZynString_peek(s);
}

int ZynString_atEnd(ZynString *s) { return ZynString_peek(s) == ZYN_UTF8_EMPTY; }
const char *ZynString_position(const ZynString *s) { return s ? s->mark : nullptr; }

// Returns 0 for equal texts, -1 or 1 when a or b ends first, and -2 or 2 when a character differs
// or is invalid. "ab" against "abc" gives -1, "abd" against "abc" gives 2. Both cursors are left
// at the deciding place, which ZynUtf8_compareAt reads afterwards.
int32_t ZynString_compare(ZynString *a, ZynString *b) {
  int32_t ca, cb;
  for (;;) {
    ca = ZynString_peek(a);
    cb = ZynString_peek(b);
    if (ca != cb) break;
    if (ca == ZYN_UTF8_INVALID || ca == ZYN_UTF8_EMPTY) return 0;
    ZynString_advance(a);
    ZynString_advance(b);
  }
  if (ca == ZYN_UTF8_INVALID) return -2;
  if (cb == ZYN_UTF8_INVALID) return 2;
  if (ca == ZYN_UTF8_EMPTY) return -1;
  if (cb == ZYN_UTF8_EMPTY) return 1;
  return static_cast<uint32_t>(ca) < static_cast<uint32_t>(cb) ? -2 : 2;
}

int32_t ZynUtf8_compareMapped(const char *a, int32_t la, const char *b, int32_t lb,
                              const ZynCharMap *map) {
  ZynString ca, cb;
  // An explicit length is the whole text: a NUL inside it is an ordinary character.
  ZynString_set(&ca, a, la, 0, map);
  ZynString_set(&cb, b, lb, 0, map);
  return ZynString_compare(&ca, &cb);
}

int32_t ZynUtf8_compare(const char *a, int32_t la, const char *b, int32_t lb) {
  return ZynUtf8_compareMapped(a, la, b, lb, nullptr);
}

int ZynUtf8_equal(const char *a, int32_t la, const char *b, int32_t lb) {
  return ZynUtf8_compare(a, la, b, lb) == 0;
}

int32_t ZynUtf8_compareNoCase(const char *a, int32_t la, const char *b, int32_t lb) {
  return ZynUtf8_compareMapped(a, la, b, lb, &ZynCharMap_unicodeFold);
}

int ZynUtf8_equalNoCase(const char *a, int32_t la, const char *b, int32_t lb) {
  return ZynUtf8_compareNoCase(a, la, b, lb) == 0;
}

int32_t ZynUtf8_compareAt(const char *a, int32_t la, const char *b, int32_t lb, const char **stopA,
                          const char **stopB) {
  bool bEmpty = isEmptyText(b, lb);
  if (!a) {
    if (stopA) *stopA = nullptr;
    if (stopB) *stopB = b;
    return bEmpty ? 0 : -1;
  }
  bool aEmpty = isEmptyText(a, la);
  // An empty side decides the result without decoding, and both stop positions stay at the
  // beginnings. Otherwise they point at the deciding characters: "abc" and "abd" both stop at
  // offset 2.
  if (aEmpty || bEmpty) {
    if (stopA) *stopA = a;
    if (stopB) *stopB = b;
    if (aEmpty) return bEmpty ? 0 : -1;
    return 1;
  }
  ZynString ca, cb;
  ZynString_set(&ca, a, la, 0, nullptr);
  ZynString_set(&cb, b, lb, 0, nullptr);
  int32_t r = ZynString_compare(&ca, &cb);
  if (stopA) *stopA = ZynString_position(&ca);
  if (stopB) *stopB = ZynString_position(&cb);
  return r;
}

int ZynUtf8_startsWith(const char *text, int32_t length, const char *prefix, int32_t prefixLength) {
  int32_t r = ZynUtf8_compareAt(text, length, prefix, prefixLength, nullptr, nullptr);
  // 0 means the texts are equal and 1 that the prefix ran out first; both mean that it matched
  // whole.
  return r == 0 || r == 1;
}

int ZynUtf8_isEmpty(const char *text, int32_t length) { return isEmptyText(text, length); }

int32_t ZynValue_compareMapped(const ZynValue *a, const ZynValue *b, const ZynCharMap *map) {
  // The map applies only when both values hold non-empty data in different storage. All other
  // pairs, and calls without a map, take the ordinary comparison.
  if (map && a && b && zynValueIsData(a->kind) && zynValueIsData(b->kind) && a->length > 0 &&
      b->length > 0 && a->u.data != b->u.data) {
    return ZynUtf8_compareMapped(
        static_cast<const char *>(a->u.data), static_cast<int32_t>(a->length),
        static_cast<const char *>(b->u.data), static_cast<int32_t>(b->length), map);
  }
  return ZynValue_compare(a, b);
}

int ZynValue_equalsMapped(const ZynValue *a, const ZynValue *b, const ZynCharMap *map) {
  return ZynValue_compareMapped(a, b, map) == 0;
}

// 0 is kept for a missing or empty value: data without bytes gives 1, and a computed hash of 0 is
// turned into 1. With a map the mapped characters are encoded again as UTF-8 and hashed, so "AB"
// and "ab" agree under ZynCharMap_asciiLower.
uint32_t ZynValue_hash(const ZynValue *v, const ZynCharMap *map) {
  if (!v || v->kind == ZYN_VALUE_EMPTY) return 0;
  uint64_t n = 0;
  const void *data = ZynValue_getData(v, &n);
  if (!data || !n) return 1;
  if (!map || !zynValueIsData(v->kind)) {
    uint32_t h = ZynDigestFnv1a_hash(data, n);
    return h ? h : 1;
  }
  unsigned char context[ZYN_DIGEST_FNV1A_CONTEXT_SIZE];
  ZynDigestFnv1a_init(context, sizeof context);
  const char *p = static_cast<const char *>(data);
  const char *end = p + n;
  while (p < end) {
    const char *next = p;
    int32_t c = ZynUtf8_decode(p, static_cast<uint64_t>(end - p), 0, &next);
    p = next > p ? next : p + 1;
    // Text that does not decode gets one fixed hash, whatever came before the invalid sequence.
    if (c == ZYN_UTF8_INVALID) return 0xFFFFFFFFu;
    uint32_t out[4];
    int32_t count = ZynCharMap_apply(map, static_cast<uint32_t>(c), out);
    for (int32_t i = 0; i < count && i < 4; ++i) {
      char bytes[4];
      int len = ZynUtf8_encode(bytes, sizeof bytes, static_cast<int32_t>(out[i]));
      if (len > 0) ZynDigestFnv1a_update(context, bytes, static_cast<uint64_t>(len));
    }
  }
  uint32_t h = ZynDigestFnv1a_final(context);
  return h ? h : 1;
}

}  // extern "C"
