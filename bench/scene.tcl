# The scene widget's takephoto of a 512 x 512 widget against ::qorn::snapshot of the same window,
# into the same photo, in one qorn run. Without a display there is nothing to measure. Prints
# Google Benchmark's JSON shape (milliseconds, best of a few runs).
source [file join [file dirname [info script]] lib report.tcl]

set repeats 20
if {[info exists ::env(DISPLAY)] && ![catch {package require Tk}]} {
    package require scene
    wm geometry . 520x520+0+0
    scene .s -width 512 -height 512 -background #336699
    pack .s
    update
    after 200
    update
    set p [image create photo]
    report takephoto_512 [best {.s takephoto $::p}] [best {::qorn::snapshot .s $::p}] \
        "512x512 RGBA"
}
printResults
exit
