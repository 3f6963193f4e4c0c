# Shared by the TLS tests: certificates made with openssl when the tests start, qorn peers in child
# processes and openssl's s_server and s_client as independent peers. All traffic stays on
# 127.0.0.1.
package require tcltest 2.5
namespace import ::tcltest::*
package require mtls

testConstraint openssl [expr {[auto_execok openssl] ne ""}]

# Every file a test makes lives in a directory of this process's own, so that test files running
# side by side never share one.
namespace eval tlstest {
    variable dir [file join [temporaryDirectory] mtls-[pid]]
    variable qorn [info nameofexecutable]
    variable count 0
    file mkdir $dir
    temporaryDirectory $dir
}

proc tlstest::finish {} {
    variable dir
    cleanupTests
    file delete -force $dir
}

proc tlstest::openssl {args} {
    exec openssl {*}$args 2>@1
}

# A test CA, an unrelated CA, and server certificates for "localhost" signed by the test CA: RSA
# (rsa.crt, rsa.key, both in rsa.pem, and the key encrypted with "qorn-test" in rsa-enc.key) and
# ECDSA P-256 (ec.*). A client certificate signed by the test CA for mutual authentication, and
# certificates no verifier may accept: one for localhost that has expired (expired.*), one that
# signs itself (self.*), and a client certificate of the unrelated CA (stranger.*).
proc tlstest::makeCerts {} {
    variable dir
    set ext [file join $dir ext.cnf]
    set f [open $ext w]
    puts $f "subjectAltName=DNS:localhost"
    close $f
    foreach ca {ca other} {
        openssl req -x509 -newkey rsa:2048 -nodes -keyout $dir/$ca.key -out $dir/$ca.pem \
            -subj "/CN=Qorn $ca test authority" -days 2
    }
    set serial 100
    foreach {name keyargs cn} {
        rsa {-newkey rsa:2048} localhost
        ec {-newkey ec -pkeyopt ec_paramgen_curve:P-256} localhost
        client {-newkey ec -pkeyopt ec_paramgen_curve:P-256} "Qorn test client"
    } {
        openssl req {*}$keyargs -nodes -keyout $dir/$name.key -out $dir/$name.csr -subj /CN=$cn
        openssl x509 -req -in $dir/$name.csr -CA $dir/ca.pem -CAkey $dir/ca.key \
            -set_serial [incr serial] -out $dir/$name.crt -days 2 -extfile $ext
        set f [open $dir/$name.pem w]
        puts -nonewline $f [readFile $dir/$name.crt][readFile $dir/$name.key]
        close $f
    }
    # A negative validity ends the certificate a day before it starts.
    foreach {name ca days} {expired ca -1 stranger other 2} {
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $dir/$name.key \
            -out $dir/$name.csr -subj /CN=localhost
        openssl x509 -req -in $dir/$name.csr -CA $dir/$ca.pem -CAkey $dir/$ca.key \
            -set_serial [incr serial] -out $dir/$name.crt -days $days -extfile $ext
        set f [open $dir/$name.pem w]
        puts -nonewline $f [readFile $dir/$name.crt][readFile $dir/$name.key]
        close $f
    }
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $dir/self.key \
        -out $dir/self.crt -subj /CN=localhost -addext subjectAltName=DNS:localhost -days 2
    openssl pkey -in $dir/rsa.key -aes256 -passout pass:qorn-test -out $dir/rsa-enc.key
}

proc tlstest::readFile {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}

proc tlstest::path {name} {
    variable dir
    file join $dir $name
}

# The fingerprint openssl gives a certificate, as uppercase hex without colons.
proc tlstest::fingerprint {digest cert} {
    set out [openssl x509 -in [path $cert] -noout -fingerprint -$digest]
    string map {: {}} [lindex [split $out =] end]
}

# Runs a script in a child qorn that prints its listening port first; returns {channel port}.
# The script's further output stays readable on the channel.
proc tlstest::child {script args} {
    variable qorn
    variable count
    set file [makeFile $script child[incr count].tcl]
    set chan [open |[list $qorn $file {*}$args 2>@stderr] r+]
    fconfigure $chan -buffering line
    set port [gets $chan]
    if {![string is integer -strict $port]} {
        catch {close $chan}
        error "child did not start: $port"
    }
    list $chan $port
}

# openssl s_server on a free port; returns {channel port}. The channel is s_server's standard
# input and output.
proc tlstest::sserver {args} {
    set chan [open |[list openssl s_server -accept 127.0.0.1:0 {*}$args 2>@1] r+]
    fconfigure $chan -buffering line
    while {[gets $chan line] >= 0} {
        if {[regexp {^ACCEPT .*:(\d+)$} $line -> port]} {
            return [list $chan $port]
        }
    }
    catch {close $chan}
    error "s_server did not start"
}

# openssl s_client to 127.0.0.1:port, verifying localhost against the test CA; its diagnostics go
# to the file named by errFile.
proc tlstest::sclient {port errFile args} {
    set chan [open |[list openssl s_client -connect 127.0.0.1:$port -CAfile [path ca.pem] \
        -servername localhost -verify_hostname localhost -verify_return_error -quiet {*}$args \
        2> $errFile] r+]
    fconfigure $chan -buffering line
    return $chan
}

proc tlstest::stop {chan} {
    catch {exec kill [pid $chan]}
    catch {close $chan}
}

# A plain server in this process whose accept callback is handler; returns {socket port}.
proc tlstest::plainServer {handler} {
    set srv [socket -server $handler -myaddr 127.0.0.1 0]
    list $srv [lindex [fconfigure $srv -sockname] 2]
}

# Waits for the variable (global name) to be set, at most ms milliseconds; returns its value or
# "timeout".
proc tlstest::waitFor {var {ms 20000}} {
    set id [after $ms [list set $var timeout]]
    vwait $var
    after cancel $id
    set $var
}

# The message and errorCode of a failing script, evaluated in the caller.
proc tlstest::failure {script} {
    if {![catch {uplevel 1 $script} msg opts]} {
        return [list ok $msg]
    }
    list $msg [dict get $opts -errorcode]
}

if {[testConstraint openssl]} {
    tlstest::makeCerts
}

# The child scripts of the session tests: a TLS echo server whose options come from the command
# line (one line in, the line upper-cased back), serving one connection in blocking mode.
set tlstest::echoServer {
    package require mtls
    proc accepted {chan addr port} {
        fconfigure $chan -buffering line
        # A client the server refuses ends here with its error.
        catch {
            while {[gets $chan line] >= 0} {
                puts $chan [string toupper $line]
            }
        }
        catch {close $chan}
        set ::done 1
    }
    set srv [::mtls::socket -server accepted {*}$argv -myaddr 127.0.0.1 0]
    puts [lindex [fconfigure $srv -sockname] 2]
    flush stdout
    vwait done
}
