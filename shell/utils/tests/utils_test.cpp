// Package records and handle types over a real interpreter: generated names, replacement,
// take and delete, handle commands, interpreter deletion and moves through the process-wide
// context between threads.
#include "qorn/utils.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Runs each test against a fresh interpreter and checks what reaches the callbacks. The stored
// objects need no freeing, so the destroy procedure just writes down what it was given, in a list
// that is cleared before each test. The counts of finalised packages and deleted commands are
// shared too, and the tests that read them reset them first. Work on a second thread is joined
// before its results are looked at.
std::vector<std::string> gDestroyed;

// Records name=object, for example x=old, so a test can check which handles were destroyed and in
// what order. The objects must be C strings.
int recordDestroy(QornUtilsHandleType *, const char *name, void *object, Tcl_HashEntry *,
                  QornUtilsHandle *) {
  gDestroyed.push_back(std::string(name) + "=" + static_cast<const char *>(object));
  return 0;
}

class Utils : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tcl wants this call before the first interpreter is created, since it sets up the library
    // itself.
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    gDestroyed.clear();
  }
  void TearDown() override {
    // A test that deletes the interpreter itself sets the pointer to null, or it would be deleted
    // a second time here.
    if (interp != nullptr) Tcl_DeleteInterp(interp);
  }
  QornUtilsHandleType *type(const char *pkg, const char *name) {
    QornUtilsHandleType *t =
        QornUtilsPackage_getHandleType(QornUtils_getPackage(interp, pkg), name);
    QornUtilsHandleType_setDestroyProc(t, recordDestroy);
    return t;
  }
  Tcl_Interp *interp = nullptr;
};

TEST_F(Utils, ContextAndPackagesAreFoundAgain) {
  // The find functions create nothing, so both come back empty before the first get.
  EXPECT_EQ(QornUtils_findContext(interp), nullptr);
  EXPECT_EQ(QornUtils_findPackage(interp, "p"), nullptr);
  QornUtilsPackage *p = QornUtils_getPackage(interp, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(QornUtils_getPackage(interp, "p"), p);
  EXPECT_EQ(QornUtils_findPackage(interp, "p"), p);
  EXPECT_EQ(QornUtils_getPackage(interp, ""), nullptr);
  EXPECT_EQ(QornUtilsContext_getInterp(QornUtils_findContext(interp)), interp);
  int x = 0;
  QornUtilsPackage_setClientData(p, &x);
  EXPECT_EQ(QornUtilsPackage_getClientData(p), &x);
  EXPECT_EQ(QornUtilsPackage_getHandleType(p, "img"), QornUtilsPackage_getHandleType(p, "img"));
}

TEST_F(Utils, GeneratedNamesCountUpAndStepPastTakenNames) {
  QornUtilsHandleType *t = type("p", "img");
  EXPECT_STREQ(QornUtilsHandleType_addHandle(t, nullptr, (void *)"a"), "img1");
  EXPECT_STREQ(QornUtilsHandleType_addHandle(t, nullptr, (void *)"b"), "img2");
  Tcl_Eval(interp, "proc img3 {} {}");
  // The counter stands at 2. img3 is a command, though not a handle, so the search steps from 3 to
  // 5.
  EXPECT_STREQ(QornUtilsHandleType_addHandle(t, nullptr, (void *)"c"), "img5");
  // A name given by the caller leaves the counter at 5, so the next generated name starts its
  // search at 6.
  EXPECT_STREQ(QornUtilsHandleType_addHandle(t, "img6", (void *)"d"), "img6");
  EXPECT_STREQ(QornUtilsHandleType_addHandle(t, nullptr, (void *)"e"),
               "img8");  // 6 was taken: step by 2
  EXPECT_STREQ(static_cast<const char *>(QornUtilsHandleType_getHandle(t, "img2")), "b");
  EXPECT_EQ(QornUtilsHandleType_getHandle(t, "img3"), nullptr);
  // Without an interpreter no command names are checked, and the null type name becomes v.
  QornUtilsHandleType *unnamed = QornUtilsHandleType_new(nullptr, nullptr);
  EXPECT_STREQ(QornUtilsHandleType_addHandle(unnamed, nullptr, nullptr), "v1");
  QornUtilsHandleType_release(unnamed);
}

TEST_F(Utils, ReplaceTakeAndDelete) {
  QornUtilsHandleType *t = type("p", "h");
  QornUtilsHandleType_addHandle(t, "x", (void *)"old");
  // Adding under a name in use destroys the old object at once, before the new one is stored.
  QornUtilsHandleType_addHandle(t, "x", (void *)"new");
  EXPECT_EQ(gDestroyed, std::vector<std::string>{"x=old"});
  EXPECT_STREQ(static_cast<const char *>(QornUtilsHandleType_takeHandle(t, "x")), "new");
  EXPECT_EQ(gDestroyed.size(), 1u);  // taken, not destroyed
  EXPECT_EQ(QornUtilsHandleType_takeHandle(t, "x"), nullptr);
  QornUtilsHandleType_addHandle(t, "y", (void *)"why");
  EXPECT_EQ(QornUtilsHandleType_deleteHandle(t, "y"), 0);
  EXPECT_EQ(QornUtilsHandleType_deleteHandle(t, "y"), 1);
  EXPECT_EQ(gDestroyed.back(), "y=why");
}

// objc counts the command word too, so obj1 x y gives 3.
int echoCommand(QornUtilsHandleType *, Tcl_HashEntry *, const char *name, void *object, void *,
                Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const[]) {
  Tcl_SetObjResult(interp,
                   Tcl_ObjPrintf("%s:%s:%d", name, static_cast<const char *>(object), (int)objc));
  return TCL_OK;
}

int gCommandDeletes = 0;
void countDelete(QornUtilsHandleType *, const char *, void *, void *) { gCommandDeletes++; }

TEST_F(Utils, HandleCommandsLiveAndDieWithTheirHandles) {
  gCommandDeletes = 0;
  QornUtilsHandleType *t = type("p", "obj");
  const char *a = QornUtilsHandleType_addHandle(t, nullptr, (void *)"A");
  ASSERT_NE(QornUtilsHandleType_createCommand(t, a, echoCommand, nullptr, countDelete), nullptr);
  // A handle has at most one command, so the second attempt is refused and the first stays.
  EXPECT_EQ(QornUtilsHandleType_createCommand(t, a, echoCommand, nullptr, countDelete), nullptr);
  ASSERT_EQ(Tcl_Eval(interp, "obj1 x y"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "obj1:A:3");

  // Renaming the command away deletes the handle with its destroy procedure.
  ASSERT_EQ(Tcl_Eval(interp, "rename obj1 {}"), TCL_OK);
  EXPECT_EQ(QornUtilsHandleType_getHandle(t, "obj1"), nullptr);
  EXPECT_EQ(gDestroyed, std::vector<std::string>{"obj1=A"});
  EXPECT_EQ(gCommandDeletes, 1);

  // Taking a handle deletes its command without the destroy procedure.
  const char *b = QornUtilsHandleType_addHandle(t, nullptr, (void *)"B");
  QornUtilsHandleType_createCommand(t, b, echoCommand, nullptr, countDelete);
  EXPECT_STREQ(static_cast<const char *>(QornUtilsHandleType_takeHandle(t, "obj2")), "B");
  EXPECT_EQ(Tcl_Eval(interp, "obj2"), TCL_ERROR);
  EXPECT_EQ(gDestroyed.size(), 1u);
  // Still 1: dropHandle cut the record off from its handle, so the delete callback is not called
  // when the command goes.
  EXPECT_EQ(gCommandDeletes, 1);
}

int gFinalised = 0;
void countFini(Tcl_Interp *, QornUtilsPackage *) { gFinalised++; }

TEST_F(Utils, DeletingTheInterpreterFinalisesPackagesAndDropsHandles) {
  gFinalised = 0;
  QornUtilsPackage_setFiniProc(QornUtils_getPackage(interp, "p"), countFini);
  QornUtilsHandleType *t = type("p", "z");
  const char *n = QornUtilsHandleType_addHandle(t, nullptr, (void *)"Z");
  QornUtilsHandleType_createCommand(t, n, echoCommand, nullptr, nullptr);
  // Both the command and the package record lead to the same handle during this deletion; the
  // single entry in gDestroyed shows that its object is destroyed once.
  Tcl_DeleteInterp(interp);
  interp = nullptr;
  EXPECT_EQ(gFinalised, 1);
  EXPECT_EQ(gDestroyed, std::vector<std::string>{"z1=Z"});
}

TEST_F(Utils, HandlesMoveBetweenInterpretersOnOtherThreads) {
  QornUtilsHandleType *t = type("p", "img");
  QornUtilsHandleType_addHandle(t, nullptr, (void *)"shared");
  const char *exported = QornUtils_exportGlobalHandle(t, "p::core", "img", "img1");
  ASSERT_NE(exported, nullptr);
  // The process-wide context lasts from test to test, so the number in this name depends on what
  // ran before and is not written out.
  std::string globalName = exported;
  EXPECT_EQ(QornUtilsHandleType_getHandle(t, "img1"), nullptr);

  std::string imported, object;
  std::thread other([&] {
    Tcl_Interp *second = Tcl_CreateInterp();
    QornUtilsHandleType *t2 =
        QornUtilsPackage_getHandleType(QornUtils_getPackage(second, "p"), "img");
    // Uses up img1 in the second interpreter, so the import below must come out as img2.
    QornUtilsHandleType_addHandle(t2, nullptr, (void *)"local");
    if (const char *n = QornUtils_importGlobalHandle(t2, "p::core", "img", globalName.c_str())) {
      imported = n;
      object = static_cast<const char *>(QornUtilsHandleType_getHandle(t2, n));
      QornUtilsHandleType_takeHandle(t2, n);
    }
    Tcl_DeleteInterp(second);
    // Runs this thread's Tcl exit handlers, among them the one that frees its context database.
    Tcl_FinalizeThread();
  });
  other.join();
  EXPECT_EQ(imported, "img2");
  EXPECT_EQ(object, "shared");
  EXPECT_TRUE(gDestroyed.empty());
  // The import took the handle out of the shared table, so there is nothing left to delete.
  EXPECT_EQ(QornUtils_deleteGlobalHandle(nullptr, "p::core", "img", globalName.c_str()), 1);
}

TEST_F(Utils, AnExportedNameOutlivesItsProcessWideHandle) {
  // Another thread may attach or dispose of an exported handle as soon as the export returns:
  // the name handed back must not live in the process-wide table.
  QornUtilsHandleType *t = type("p", "img");
  QornUtilsHandleType_addHandle(t, nullptr, (void *)"gone");
  const char *exported = QornUtils_exportGlobalHandle(t, "p::core", "img", "img1");
  ASSERT_NE(exported, nullptr);
  const std::string expected = exported;
  std::thread other([&] {
    // 0 means the handle was still there, so its key in the shared table is gone before the name
    // is read again.
    EXPECT_EQ(QornUtils_deleteGlobalHandle(nullptr, "p::core", "img", expected.c_str()), 0);
  });
  other.join();
  EXPECT_EQ(std::string(exported), expected);
}

TEST_F(Utils, NumberedCommandsSkipExistingNames) {
  Tcl_Eval(interp, "proc ::ctx1 {} {}");
  Tcl_Command c = QornUtils_createNumberedCommand(
      interp, "::ctx",
      [](void *, Tcl_Interp *i, int, Tcl_Obj *const[]) {
        Tcl_SetResult(i, (char *)"hi", TCL_STATIC);
        return TCL_OK;
      },
      nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(Tcl_Eval(interp, "ctx2"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "hi");
  // An empty prefix is turned down before the null procedure matters.
  EXPECT_EQ(QornUtils_createNumberedCommand(interp, "", nullptr, nullptr, nullptr), nullptr);
}

}  // namespace

namespace {

TEST_F(Utils, GeneratedNamesWorkForTypeNamesOfAnyLength) {
  // The name buffer grows with the type name: here 100 letters and 21 bytes for the digits and
  // terminator.
  std::string longName(100, 't');
  QornUtilsHandleType *t = type("p", longName.c_str());
  const char *first = QornUtilsHandleType_addHandle(t, nullptr, (void *)"a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first), longName + "1");
  EXPECT_EQ(std::string(QornUtilsHandleType_addHandle(t, nullptr, (void *)"b")), longName + "2");
}

// A thread that ends before its interpreter is deleted: the thread-exit handler releases the
// context (finalising its packages once) and detaches the association, so the later deletion of
// the interpreter neither finalises again nor touches the released context.
struct LateDelete {
  Tcl_Interp *interp;
  // A count the finaliser cannot produce, so it shows up if the handler did not run.
  int finalisedBefore = -1;
  bool detached = false;
};

void deleteLate(void *data) {
  // Registered before the context existed, so it runs after the context's own thread-exit
  // handler, while Tcl's thread state is still there.
  auto *late = static_cast<LateDelete *>(data);
  // Read before the interpreter is deleted, so the count covers the context's own thread-exit
  // handler alone.
  late->finalisedBefore = gFinalised;
  late->detached = QornUtils_findContext(late->interp) == nullptr;
  Tcl_DeleteInterp(late->interp);
}

TEST_F(Utils, ThreadExitBeforeInterpreterDeletionReleasesTheContextOnce) {
  gFinalised = 0;
  LateDelete late;
  std::thread other([&] {
    late.interp = Tcl_CreateInterp();
    // Tcl runs thread-exit handlers in reverse order of registration, so this has to come before
    // QornUtils_getPackage, which registers threadExitProc.
    Tcl_CreateThreadExitHandler(deleteLate, &late);
    QornUtilsPackage_setFiniProc(QornUtils_getPackage(late.interp, "p"), countFini);
    Tcl_FinalizeThread();
  });
  other.join();
  EXPECT_EQ(late.finalisedBefore, 1);
  EXPECT_TRUE(late.detached);
  EXPECT_EQ(gFinalised, 1);
}

// Deleting the interpreter first removes the context from its thread's database, so the
// thread's end finds nothing left to release.
TEST_F(Utils, InterpreterDeletionBeforeThreadExitReleasesTheContextOnce) {
  gFinalised = 0;
  int finalisedAfterDelete = -1;
  std::thread other([&] {
    Tcl_Interp *second = Tcl_CreateInterp();
    QornUtilsPackage_setFiniProc(QornUtils_getPackage(second, "p"), countFini);
    Tcl_DeleteInterp(second);
    // Read between the two events, to show that the deletion did the finalising and the thread's
    // end added nothing.
    finalisedAfterDelete = gFinalised;
    Tcl_FinalizeThread();
  });
  other.join();
  EXPECT_EQ(finalisedAfterDelete, 1);
  EXPECT_EQ(gFinalised, 1);
}

}  // namespace
