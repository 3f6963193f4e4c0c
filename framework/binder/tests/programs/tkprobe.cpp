// A Tk program linked through the binder and nothing else graphical: it opens a window, draws a
// red block and a line of text, then prints the window's place so that a test can read it back.
#include <tcl.h>
#include <tk.h>

#include <cstdio>

static const char kScript[] = R"(
  wm overrideredirect . 1
  wm geometry . 200x120+10+10
  canvas .c -width 200 -height 120 -highlightthickness 0 -background white
  pack .c
  .c create rectangle 0 0 200 60 -fill #ff0000 -outline #ff0000
  .c create text 100 90 -text "binder" -font {Helvetica 14} -fill #0000ff
  update
  after 300
  update
  puts "window [winfo rootx .] [winfo rooty .] [winfo width .] [winfo height .]"
  flush stdout
  after $::hold {set ::done 1}
  vwait ::done
)";

int main(int argc, char **argv) {
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp *interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::fprintf(stderr, "init failed: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  Tcl_SetVar2(interp, "hold", nullptr, argc > 1 ? argv[1] : "2000", TCL_GLOBAL_ONLY);
  if (Tcl_Eval(interp, kScript) != TCL_OK) {
    std::fprintf(stderr, "script failed: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  Tcl_DeleteInterp(interp);
  return 0;
}
