// Helpers of the engine's tests: one Tcl interpreter per thread for the engine to report to, and
// columns and views made from plain values, read back as plain values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colview_internal.h"

namespace colviewtest {

using namespace colview::detail;

// The interpreter the engine reports to (created on first use, one per process).
Tcl_Interp *interp();
// The interpreter's result as text.
std::string result();

ColviewSequence *ints(const std::vector<int32_t> &values);
ColviewSequence *longs(const std::vector<int64_t> &values);
ColviewSequence *doubles(const std::vector<double> &values);
ColviewSequence *strings(const std::vector<std::string> &values);
ColviewSequence *bytes(const std::vector<std::string> &values);
ColviewSequence *views(const std::vector<ColviewSequence *> &values);

// A meta view from "name:T" words (T one of the type letters, default S); a field "name:V" takes
// its sub-structure from subs in order.
ColviewSequence *meta(const std::vector<std::string> &fields,
                      const std::vector<ColviewSequence *> &subs = {});
// A view of that structure over the given column sequences (column number -1 each).
ColviewSequence *view(const std::vector<std::string> &fields,
                      const std::vector<ColviewSequence *> &columns,
                      const std::vector<ColviewSequence *> &subs = {});

// Cells read back as text: ints and longs in decimal, doubles with %g, strings and bytes as
// they are, views as "[n rows]", errors as "!<code>".
std::string cell(ColviewSequence *view, int32_t row, int32_t column);
std::vector<std::string> column(ColviewSequence *view, int32_t column);
// Every row as its cells joined with ",", rows joined with " ".
std::string rows(ColviewSequence *view);
std::vector<int32_t> intsOf(ColviewSequence *seq);

// Test fixture: Tcl is set up before the test's own pool is installed; the pool drains after it.
struct TclReady {
  TclReady() { interp(); }
};
class Engine : public ::testing::Test {
 private:
  TclReady ready_;
  PoolScope pool_;
};

}  // namespace colviewtest
