// Shared by the binder's tests: whether a library can be opened here, and a fake put in place of
// one entry of a loaded table for the length of a test.
#pragma once

#include <dlfcn.h>

#include "zynbinder/stub.h"

namespace bindertest {

inline bool installed(const char *file) {
  void *h = dlopen(file, RTLD_LAZY);
  return h && dlclose(h) == 0;
}

class Fake {
 public:
  Fake(ZynStub *stub, int32_t index, void *fake) : stub_(stub), index_(index) {
    saved_ = ZynStub_getEntry(stub, index);
    ZynStub_setEntry(stub, index, fake);
  }
  ~Fake() { ZynStub_setEntry(stub_, index_, saved_); }
  Fake(const Fake &) = delete;
  Fake &operator=(const Fake &) = delete;

 private:
  ZynStub *stub_;
  int32_t index_;
  void *saved_;
};

}  // namespace bindertest
