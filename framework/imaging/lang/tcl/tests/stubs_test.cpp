// The function table's client. The table is process-wide, so each case runs in a process of its
// own (a forked child that reports through its exit status and standard error).
#include "lumora/stubs.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lumora/memory.h"
#include "lumora/scale.h"
#include "lumora/tensor.h"
#include "qorn/utils.h"

namespace {

LumoraBitmap *bitmapFromObj(Tcl_Interp *, Tcl_Obj *) { return nullptr; }

int gCalls = 0;

int failingApi(void *) {
  gCalls++;
  return -1;
}

// Fills the table as the imaging package does.
int imagingApi(void *data) {
  gCalls++;
  LumoraStubs *t = static_cast<LumoraStubs *>(data);
  *t = LumoraStubs{bitmapFromObj,
                   LumoraBitmap_retain,
                   LumoraBitmap_release,
                   LumoraBitmap_lock,
                   LumoraBitmap_unlock,
                   LumoraBitmap_getVisibleWidth,
                   LumoraBitmap_getVisibleHeight,
                   LumoraBitmap_getPitch,
                   LumoraBitmap_getBuffer,
                   LumoraBitmap_getColorMode,
                   LumoraBitmap_scale,
                   LumoraBitmap_toScaledTensor};
  return 0;
}

Tcl_Interp *newInterp() {
  Tcl_FindExecutable(nullptr);
  return Tcl_CreateInterp();
}

// Runs a case in a child process: it exits 0 when every check held, else prints the first
// failed one and exits 1.
#define CHECK(cond)                                 \
  do {                                              \
    if (!(cond)) {                                  \
      fprintf(stderr, "check failed: %s\n", #cond); \
      exit(1);                                      \
    }                                               \
  } while (0)
void inOwnProcess(void (*body)()) {
  EXPECT_EXIT(
      {
        body();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

void availableOnceTheApiProcedureSucceeds() {
  Tcl_Interp *interp = newInterp();
  CHECK(LumoraStubs_init(interp) == 1);  // no package record yet
  QornUtilsPackage *package = QornUtils_getPackage(interp, "lumora");
  CHECK(package != nullptr);
  CHECK(LumoraStubs_init(interp) == 1);  // a record without a procedure
  QornUtilsPackage_setApiProc(package, failingApi);
  CHECK(LumoraStubs_init(interp) == 1);
  CHECK(LumoraStubs_init(interp) == 1);
  CHECK(gCalls == 2);  // a failure is tried again next time
  QornUtilsPackage_setApiProc(package, imagingApi);
  CHECK(LumoraStubs_init(interp) == 0);
  CHECK(gCalls == 3);
  // From now on the copy serves every caller, without asking the package again.
  const LumoraStubs *t = LumoraStubs_get(nullptr);
  CHECK(t != nullptr);
  CHECK(LumoraStubs_init(interp) == 0);
  CHECK(gCalls == 3);
  CHECK(t->getBitmapFromObj == bitmapFromObj);
  CHECK(t->retain == LumoraBitmap_retain);
  CHECK(t->release == LumoraBitmap_release);
  CHECK(t->lock == LumoraBitmap_lock);
  CHECK(t->unlock == LumoraBitmap_unlock);
  CHECK(t->getVisibleWidth == LumoraBitmap_getVisibleWidth);
  CHECK(t->getVisibleHeight == LumoraBitmap_getVisibleHeight);
  CHECK(t->getPitch == LumoraBitmap_getPitch);
  CHECK(t->getBuffer == LumoraBitmap_getBuffer);
  CHECK(t->getColorMode == LumoraBitmap_getColorMode);
  CHECK(t->scale == LumoraBitmap_scale);
  CHECK(t->toScaledTensor == LumoraBitmap_toScaledTensor);
  // The entries work.
  LumoraBitmap *b = LumoraBitmap_new();
  LumoraBitmap_resize(b, 6, 4);
  CHECK(t->getVisibleWidth(b) == 6);
  CHECK(t->lock(b) == 0 && t->getPitch(b) == 24 && t->unlock(b) == 0);
  ZynTensor *tensor = t->toScaledTensor(b, 3, 2);
  CHECK(tensor != nullptr && ZynTensor_getDim(tensor, 1) == 3);
  ZynTensor_release(tensor);
  t->release(b);
  Tcl_DeleteInterp(interp);
}

TEST(LumoraStubs, AvailableOnceTheApiProcedureSucceeds) {
  inOwnProcess(availableOnceTheApiProcedureSucceeds);
}

void nothingWithoutAnInterpreterBeforeTheFetch() {
  CHECK(LumoraStubs_get(nullptr) == nullptr);
  CHECK(LumoraStubs_init(nullptr) == 1);
  Tcl_Interp *interp = newInterp();
  CHECK(LumoraStubs_get(interp) == nullptr);
  CHECK(LumoraStubs_get(nullptr) == nullptr);
  Tcl_DeleteInterp(interp);
}

TEST(LumoraStubs, NothingWithoutAnInterpreterBeforeTheFetch) {
  inOwnProcess(nothingWithoutAnInterpreterBeforeTheFetch);
}

void fetchedInOneInterpreterServesAnother() {
  Tcl_Interp *first = newInterp(), *second = Tcl_CreateInterp();
  CHECK(LumoraStubs_init(second) == 1);
  QornUtilsPackage_setApiProc(QornUtils_getPackage(first, "lumora"), imagingApi);
  CHECK(LumoraStubs_init(first) == 0);
  CHECK(LumoraStubs_init(second) == 0);
  CHECK(QornUtils_findPackage(second, "lumora") == nullptr);
  Tcl_DeleteInterp(second);
  Tcl_DeleteInterp(first);
}

TEST(LumoraStubs, FetchedInOneInterpreterServesAnother) {
  inOwnProcess(fetchedInOneInterpreterServesAnother);
}

}  // namespace
