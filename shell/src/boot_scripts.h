// The two Tcl scripts kept in the executable that drive the boot: the boot procedure QornBoot,
// evaluated before Tcl_Init, and the pre-init script that Tcl_Init evaluates first.
#pragma once

namespace qorn {

// Needs ::qorn::qorn and the mounted core archive, so QornApp_init evaluates it after both.
// QornBoot deletes itself first and can run just once. The rest depends on tcl_rcFileName, which
// the init has set by then: for an executable /opt/q/qorn it becomes /opt/q/qornrc.tcl. The system
// encoding is replaced only when it is identity or ascii, and a failure there is ignored. Any
// other error is raised again with its message, which makes QornApp_init return TCL_ERROR.
inline constexpr const char *kBootScript = R"tcl(
proc QornBoot {} {
    rename QornBoot {}
    set noe [file normalize [info nameofexecutable]]
    if {[info exists ::tcl_rcFileName]} {
        set ::tcl_rcFileName [file normalize [file join [file dirname $noe] qornrc.tcl]]
        set zyndir [::qorn::qorn vfspath]
        set qorn_library [file join $zyndir core qorn2.0.1]
        ::qorn::qorn librarypath $qorn_library
        if {[encoding system] in {identity ascii}} {
            catch {
                switch -- $::tcl_platform(platform) {
                    windows {encoding system cp1252}
                    macintosh {encoding system macRoman}
                    default {encoding system iso8859-1}
                }
            }
        }
        if {[file exists [file join $qorn_library startup.tcl]]} {
            uplevel #0 [list source -encoding iso8859-1 [file join $qorn_library startup.tcl]]
        }
    }
}
if {[catch QornBoot errmsg]} {
    error $errmsg
}
)tcl";

// Must be installed before Tcl_Init, because it points tcl_library into the archive: with root /r
// and patch level 9.0.0 that is /r/core/tcl9.0.0. It loads the qorn commands when the interpreter
// lacks them; a failing qorn::tk load is tolerated and its preinit step skipped. The ni tests keep
// a directory from entering auto_path twice. init.tcl is sourced last but for the Tk step, so it
// sees the complete paths and the qorn array.
inline constexpr const char *kPreInitScript = R"tcl(
namespace eval ::qorn {
    variable qorn
}
proc ::qorn::preinit {} {
    rename ::qorn::preinit {}
    variable qorn
    if {![llength [info commands ::qorn::qorn]]} {
        load {} qorn
    }
    if {![llength [info commands ::qorn::qorntkInit]]} {
        catch {load {} qorn::tk}
    }
    set qorn(version) [::qorn::qorn version]
    set qorn(patchlevel) [::qorn::qorn patchlevel]
    set qorn(release) [::qorn::qorn release]
    set qorn(buildId) [::qorn::qorn buildid]
    set zyndir [::qorn::qorn vfspath]
    catch {set zyndir [file normalize $zyndir]}
    set ::tcl_library [file join $zyndir core tcl[info patchlevel]]
    set ::tcl_libPath [list $::tcl_library]
    set ::tcl_pkgPath {}
    unset -nocomplain ::tclDefaultLibrary
    if {![info exists ::auto_path]} {
        set ::auto_path {}
    }
    set init {}
    set d [file normalize [file join $zyndir core qorn2.0.1]]
    if {[file isdirectory $d]} {
        set qorn(library) $d
        if {$d ni $::auto_path} {
            lappend ::auto_path $d
        }
        set init [file join $d init.tcl]
    }
    set d [file normalize [file join [::qorn::qorn vfspath] extensions]]
    if {[file isdirectory $d] && $d ni $::auto_path} {
        lappend ::auto_path $d
    }
    set modules [file normalize [file join [::qorn::qorn vfspath] modules]]
    foreach name [glob -nocomplain -tail -types d -directory $modules *] {
        set d [file join $modules $name]
        if {$d ni $::auto_path} {
            lappend ::auto_path $d
        }
    }
    ::qorn::qorn autoload
    if {$init ne "" && [file exists $init]} {
        uplevel #0 [list source -encoding iso8859-1 $init]
    }
    if {[llength [info commands ::qorn::qorntkInit]]} {
        ::qorn::qorntkInit preinit
    }
}
# A new interpreter starts without error state, as in plain Tcl: what the catches above leave
# behind is cleared again.
apply {{} {
    set had [list [info exists ::errorInfo] [info exists ::errorCode]]
    ::qorn::preinit
    if {![lindex $had 0]} {unset -nocomplain ::errorInfo}
    if {![lindex $had 1]} {unset -nocomplain ::errorCode}
}}
)tcl";

}  // namespace qorn
