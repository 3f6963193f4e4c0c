// The composed error text of a TLS channel for every combination of main, I/O and library
// messages: the text scripts see from reads, writes and ::mtls::handshake.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>
#include <string>

#include "mtls/mtls.h"
#include "mtls_internal.h"

using namespace mtls::detail;

namespace {

// Each test builds contexts without a channel, stores messages in their main, I/O and backend
// slots and compares the text that Mtls_errorText composes. The suite shares one interpreter,
// whose package init must succeed before a context is made. It stays alive until the last test is
// done, which also keeps its use of the crypto state.
class ErrorText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    ASSERT_EQ(Mtls_packageInit(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  static void TearDownTestSuite() { Tcl_DeleteInterp(interp_); }
  static Tcl_Interp *interp_;
};
Tcl_Interp *ErrorText::interp_ = nullptr;

TEST_F(ErrorText, ComposesWhatIsSet) {
  struct Case {
    const char *main, *io, *backend, *expected;
  };
  // With a main message the backend text comes last, under its own label. Without one the backend
  // text moves to the front unlabelled and the I/O message follows it, as in "SSL - bad. IO error:
  // ...".
  const Case cases[] = {
      {"Handshake failed", nullptr, nullptr, "Handshake failed"},
      {"Handshake failed", "unsuccessful read: x (5)", nullptr,
       "Handshake failed. IO error: unsuccessful read: x (5)"},
      {"Handshake failed", "unsuccessful read: x (5)", "SSL - bad",
       "Handshake failed. IO error: unsuccessful read: x (5). SSL backend: SSL - bad"},
      {"Handshake failed", nullptr, "SSL - bad", "Handshake failed. SSL backend: SSL - bad"},
      {nullptr, "unsuccessful write: y (32)", nullptr, "unsuccessful write: y (32)"},
      {nullptr, nullptr, nullptr, "Unknown error"},
      {nullptr, nullptr, "SSL - bad", "SSL - bad"},
      {nullptr, "unsuccessful write: y (32)", "SSL - bad",
       "SSL - bad. IO error: unsuccessful write: y (32)"},
      // An empty message counts as none.
      {"", "", "SSL - bad", "SSL - bad"},
  };
  // A new context for each case keeps messages of the previous one from showing up; a null column
  // leaves its slot untouched.
  for (const Case &c : cases) {
    MtlsContext *context = Mtls_newContext(nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    if (c.main != nullptr) Mtls_setError(context, kErrMain, "%s", c.main);
    if (c.io != nullptr) Mtls_setError(context, kErrIo, "%s", c.io);
    if (c.backend != nullptr) Mtls_setError(context, kErrBackend, "%s", c.backend);
    EXPECT_STREQ(Mtls_errorText(context), c.expected);
    Mtls_discardContext(context);
  }
}

TEST_F(ErrorText, MessagesAreCutAt511Characters) {
  MtlsContext *context = Mtls_newContext(nullptr, nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  std::string longText(2000, 'x');
  Mtls_setError(context, kErrMain, "%s", longText.c_str());
  Mtls_setError(context, kErrBackend, "%s", longText.c_str());
  // The limit holds for the composed text as a whole: two messages of 2000 characters still give
  // 511, not 511 each.
  EXPECT_EQ(strlen(Mtls_errorText(context)), 511u);
  Mtls_discardContext(context);
}

}  // namespace
