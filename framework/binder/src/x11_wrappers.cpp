// Xlib's input-method and input-context calls take name/value lists, which no forwarder can pass
// on. These wrappers copy the pairs into one nested list and hand Xlib that instead.
#include <X11/Xlib.h>

#include "zynbinder/stub_x11.h"
#include "zynsal/mem.h"

#define ZYN_WRAPPER __attribute__((visibility("hidden")))

namespace {

// Seven pairs and the closing null name fit without an allocation.
constexpr int kFixedItems = 16;

// A name/value list copied into pointer-sized items, ended by a null name.
class NestedList {
 public:
  explicit NestedList(va_list args) {
    va_list walk;
    va_copy(walk, args);
    int n = 0;
    // Only a null name ends the list; a null value is a value like any other.
    while (const char *name = va_arg(walk, const char *)) {
      if (n + 3 <= kFixedItems) {
        fixed_[n] = const_cast<char *>(name);
        fixed_[n + 1] = va_arg(walk, void *);
      } else {
        (void)va_arg(walk, void *);
      }
      n += 2;
    }
    va_end(walk);
    count_ = n + 1;
    if (count_ <= kFixedItems) {
      fixed_[n] = nullptr;
      items_ = fixed_;
      return;
    }
    items_ = static_cast<void **>(ZynMem_alloc(sizeof(void *) * static_cast<uint64_t>(count_)));
    if (!items_) return;
    va_copy(walk, args);
    for (int i = 0; i < n; i += 2) {
      items_[i] = const_cast<char *>(va_arg(walk, const char *));
      items_[i + 1] = va_arg(walk, void *);
    }
    va_end(walk);
    items_[n] = nullptr;
  }
  ~NestedList() {
    if (items_ != fixed_) ZynMem_free(items_);
  }
  NestedList(const NestedList &) = delete;
  NestedList &operator=(const NestedList &) = delete;

  void *items() const { return items_; }

 private:
  void *fixed_[kFixedItems];
  void **items_ = nullptr;
  int count_ = 0;
};

void *entry(int32_t index) { return ZynStub_getEntry(ZynStubX11_getGlobal(), index); }

template <typename First>
char *callWithList(int32_t index, First first, va_list args) {
  NestedList list(args);
  if (!list.items()) return nullptr;
  void *e = entry(index);
  if (!e) return nullptr;
  auto fn = reinterpret_cast<char *(*)(First, ...)>(e);
  return fn(first, XNVaNestedList, list.items(), static_cast<char *>(nullptr));
}

}  // namespace

extern "C" {

ZYN_WRAPPER XIC XCreateIC(XIM im, ...) {
  va_list args;
  va_start(args, im);
  // XCreateIC returns the context, not a name: the call has the same shape all the same.
  char *result = callWithList(ZYN_STUB_X11_INDEX_XCreateIC, im, args);
  va_end(args);
  return reinterpret_cast<XIC>(result);
}

ZYN_WRAPPER char *XGetICValues(XIC ic, ...) {
  va_list args;
  va_start(args, ic);
  char *result = callWithList(ZYN_STUB_X11_INDEX_XGetICValues, ic, args);
  va_end(args);
  return result;
}

ZYN_WRAPPER char *XSetICValues(XIC ic, ...) {
  va_list args;
  va_start(args, ic);
  char *result = callWithList(ZYN_STUB_X11_INDEX_XSetICValues, ic, args);
  va_end(args);
  return result;
}

ZYN_WRAPPER char *XGetIMValues(XIM im, ...) {
  va_list args;
  va_start(args, im);
  char *result = callWithList(ZYN_STUB_X11_INDEX_XGetIMValues, im, args);
  va_end(args);
  return result;
}

ZYN_WRAPPER char *XSetIMValues(XIM im, ...) {
  va_list args;
  va_start(args, im);
  char *result = callWithList(ZYN_STUB_X11_INDEX_XSetIMValues, im, args);
  va_end(args);
  return result;
}

ZYN_WRAPPER XVaNestedList XVaCreateNestedList(int unused, ...) {
  va_list args;
  va_start(args, unused);
  char *result = callWithList(ZYN_STUB_X11_INDEX_XVaCreateNestedList, unused, args);
  va_end(args);
  return reinterpret_cast<XVaNestedList>(result);
}

}  // extern "C"
