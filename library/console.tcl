# The console's own commands, in the Tk console's interpreter: the program's ::console hide, show
# and title arrive here (as ::qorn::console::console), where "." is the console window.
namespace eval ::qorn::console {}

proc ::qorn::console::console {option args} {
    switch -exact -- $option {
        hide {
            if {[llength $args]} {return -code error "wrong # args: should be \"console hide\""}
            wm withdraw .
        }
        show {
            if {[llength $args]} {return -code error "wrong # args: should be \"console show\""}
            wm deiconify .
            raise .
        }
        title {
            if {[llength $args] > 1} {
                return -code error "wrong # args: should be \"console title ?title?\""
            }
            wm title . {*}$args
        }
        default {
            return -code error "bad option \"$option\": must be hide, show, or title"
        }
    }
}
