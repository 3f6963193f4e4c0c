// The package's init and its per-interpreter record: streams closed with their interpreter, the
// exit procedure and a later deletion freeing once, a second load keeping the streams.
#include "zyndiotcl/record.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <atomic>

#include "support.h"
#include "zyndio_internal.h"
#include "zyndiotcl/zyndiotcl.h"

namespace {

// A device that counts what is open, so closes can be seen.
std::atomic<int> gOpen{0};
int gByte;
void *countOpen(zyndio::detail::DeviceParams *) {
  gOpen++;
  return &gByte;
}
int64_t countWrite(void *, const uint8_t *, int64_t n) { return n; }
int64_t countSpace(void *) { return 65536; }
int countNothing(void *) { return 0; }
void countClose(void *) { gOpen--; }
const zyndio::detail::Device kCounting{countOpen,    countWrite,   countSpace,
                                       countNothing, countNothing, countClose};

class Record : public testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    saved_ = zyndio::detail::setDevice(&kCounting);
    gOpen = 0;
    ASSERT_EQ(ZynDio_init(interp_), TCL_OK);
  }
  void TearDown() override {
    if (interp_ != nullptr) Tcl_DeleteInterp(interp_);
    zyndio::detail::setDevice(saved_);
  }
  void create(int n) {
    for (int i = 0; i < n; i++) ASSERT_EQ(Tcl_Eval(interp_, "zyndio create"), TCL_OK);
  }
  ZynDioRecord *record() {
    return static_cast<ZynDioRecord *>(Tcl_GetAssocData(interp_, "zyndio", nullptr));
  }
  Tcl_Interp *interp_ = nullptr;
  const zyndio::detail::Device *saved_ = nullptr;
};

TEST_F(Record, TheInitProvidesThePackageUnderTcl9) {
  EXPECT_EQ(Tcl_Eval(interp_, "package present zyndio"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "0.2");
  ZynDioRecord *r = record();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->interp, interp_);
  EXPECT_EQ(r->count, 0);
}

TEST_F(Record, DeletingTheInterpreterClosesEachOpenStream) {
  create(3);
  ASSERT_EQ(Tcl_Eval(interp_, "zyndio delete audio1"), TCL_OK);
  EXPECT_EQ(gOpen.load(), 2);
  Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
  EXPECT_EQ(gOpen.load(), 0);
}

TEST_F(Record, AnInterpreterWithNoStreamsFreesTheEmptyTable) {
  Tcl_DeleteAssocData(interp_, "zyndio");
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(gOpen.load(), 0);
}

TEST_F(Record, ASecondLoadKeepsTheStreams) {
  create(2);
  ZynDioRecord *before = record();
  ASSERT_EQ(ZynDio_init(interp_), TCL_OK);
  EXPECT_EQ(record(), before);
  EXPECT_EQ(gOpen.load(), 2);
  ASSERT_EQ(Tcl_Eval(interp_, "zyndio create"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "audio2");
}

TEST_F(Record, TheExitProcedureThenTheInterpretersDeletionFreeOnce) {
  // In a child, so Tcl's own exit handlers run at the end: the handler the exit procedure
  // removed must not run again over the freed record.
  zyntest::ChildResult r = zyntest::runInChild([this] {
    create(2);
    ZynDioRecord *rec = record();
    Tcl_CreateExitHandler(ZynDio_exitProc, rec);
    ZynDio_exitProc(rec);
    CHECK(gOpen.load() == 0);
    CHECK(Tcl_GetAssocData(interp_, "zyndio", nullptr) == nullptr);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    Tcl_Finalize();
    CHECK(gOpen.load() == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
