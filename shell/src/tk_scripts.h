// The Tcl scripts of the Tk start-up glue, kept in the executable: the tkInit procedure that Tk's
// own start-up calls (it takes Tk's script library from the built-in archive), the script run
// before Tk_Init, and the sizes of Tk's named fonts run after it.
#pragma once

#include <tk.h>

namespace qorn {

// Tk's script library sits beside Tcl's in the core archive, named after the linked patch level.
#define QORN_TK_LIBRARY_DIR "tk" TK_PATCH_LEVEL

inline constexpr const char *kTkInitScript = R"tcl(
proc tkInit {} {
    rename tkInit {}
    if {[llength [info commands ::qorn::qorntkInit]]} {
        ::qorn::qorntkInit init
    }
    global tk_library
    set tk_library [file join [file dirname $::tcl_library] )tcl" QORN_TK_LIBRARY_DIR R"tcl(]
    if {[catch {uplevel #0 [list source [file join $tk_library tk.tcl]]}]} {
        error "Can't find a usable tk.tcl file perhaps you need to install Tk or set your TK_LIBRARY environment variable?"
    }
    if {[llength [info commands ::qorn::qorntkInit]]} {
        ::qorn::qorntkInit postinit
        rename ::qorn::qorntkInit {}
    }
}
)tcl";

inline constexpr const char *kPreTkScript = R"tcl(
if {![info exists ::tk_library] && ![interp issafe] && [info exists ::tcl_library]} {
    set ::tk_library [file join [file dirname $::tcl_library] )tcl" QORN_TK_LIBRARY_DIR R"tcl(]
}
if {![info exists ::tk_library] ||
        (![interp issafe] && ![file exists [file join $::tk_library ttk ttk.tcl]])} {
    namespace eval ::ttk {variable library ""}
}
if {[llength [info commands ::qorn::x11init]]} {
    ::qorn::x11init
}
)tcl";

inline constexpr const char *kTkFontScript = R"tcl(
namespace eval ::ttk {
    if {[tk windowingsystem] eq "x11"} {
        array set F {
            TkDefaultFont 10 TkTextFont 10 TkHeadingFont 10 TkIconFont 10 TkMenuFont 10
            TkCaptionFont 12 TkTooltipFont 9 TkSmallCaptionFont 9 TkFixedFont 10
        }
        foreach {name size} [array get F] {
            font configure $name -size $size
        }
        unset F name size
    }
}
)tcl";

}  // namespace qorn
