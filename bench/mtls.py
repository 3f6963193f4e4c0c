#!/usr/bin/env python3
"""TLS through the mtls package against openssl, side by side on loopback with TLS 1.3 and
TLS1-3-AES-128-GCM-SHA256: a 256 MiB download from `openssl s_server -WWW` by a qorn client
(fcopy, 64 KiB buffers; blocking, and in the background driven by events) and by
`openssl s_client`; the same download from a qorn server to a qorn
client; 200 sequential handshakes of a qorn client against s_server and `openssl s_time -new` on
the same server. Prints Google Benchmark's JSON shape for scripts/bench."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

build = os.environ.get('QORN_BUILD_DIR', 'build/main')
qorn = os.path.abspath(os.path.join(build, 'shell', 'qorn'))
size = int(os.environ.get('QORN_MTLS_BENCH_BYTES', str(256 << 20)))
handshakes = 200
runs = int(os.environ.get('QORN_MTLS_BENCH_RUNS', '3'))

CLIENT = r'''
package require mtls
lassign $argv port path mode
set chan [::mtls::socket -cafile ca.pem -tls1.2 0 -cipher TLS1-3-AES-128-GCM-SHA256 localhost $port]
fconfigure $chan -translation binary -buffersize 65536
puts -nonewline $chan "GET /$path HTTP/1.0\r\n\r\n"
flush $chan
set out [open /dev/null wb]
fconfigure $out -buffersize 65536
if {$mode eq "background"} {
    fconfigure $chan -blocking 0
    fcopy $chan $out -command {apply {{n args} {set ::copied $n}}}
    vwait copied
    puts $copied
} else {
    puts [fcopy $chan $out]
}
'''

SERVER = r'''
package require mtls
proc accepted {chan addr port} {
    fconfigure $chan -translation binary -buffersize 65536
    gets $chan
    gets $chan
    puts -nonewline $chan "HTTP/1.0 200 ok\r\n\r\n"
    set in [open [lindex $::argv 0] rb]
    fconfigure $in -buffersize 65536
    fcopy $in $chan
    close $in
    close $chan
    set ::done 1
}
set srv [::mtls::socket -server accepted -certfile srv.pem -tls1.2 0 \
             -cipher TLS1-3-AES-128-GCM-SHA256 -myaddr 127.0.0.1 0]
puts [lindex [fconfigure $srv -sockname] 2]
flush stdout
vwait done
'''

HANDSHAKES = r'''
package require mtls
lassign $argv port count
for {set i 0} {$i < $count} {incr i} {
    set chan [::mtls::socket -cafile ca.pem -tls1.2 0 -cipher TLS1-3-AES-128-GCM-SHA256 \
                  localhost $port]
    ::mtls::handshake $chan
    close $chan
}
'''


def openssl(*args, cwd):
    subprocess.run(['openssl', *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_files(work):
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem',
            '-subj', '/CN=Qorn bench authority', '-days', '2', cwd=work)
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'srv.key', '-out', 'srv.csr',
            '-subj', '/CN=localhost', cwd=work)
    with open(os.path.join(work, 'ext.cnf'), 'w') as f:
        f.write('subjectAltName=DNS:localhost\n')
    openssl('x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-set_serial',
            '7', '-out', 'srv.crt', '-days', '2', '-extfile', 'ext.cnf', cwd=work)
    with open(os.path.join(work, 'srv.pem'), 'w') as out:
        for part in ('srv.crt', 'srv.key'):
            with open(os.path.join(work, part)) as f:
                out.write(f.read())
    with open(os.path.join(work, 'big.bin'), 'wb') as f:
        block = os.urandom(1 << 20)
        for _ in range(size >> 20):
            f.write(block)
    for name, text in (('client.tcl', CLIENT), ('server.tcl', SERVER),
                       ('handshakes.tcl', HANDSHAKES)):
        with open(os.path.join(work, name), 'w') as f:
            f.write(text)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def start_sserver(work, *extra):
    port = free_port()
    proc = subprocess.Popen(['openssl', 's_server', '-accept', f'127.0.0.1:{port}', '-cert',
                             'srv.crt', '-key', 'srv.key', '-tls1_3', '-ciphersuites',
                             'TLS_AES_128_GCM_SHA256', '-quiet', *extra], cwd=work,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            socket.create_connection(('127.0.0.1', port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit('s_server did not start')


def timed(cmd, work, stdin=None):
    start = time.perf_counter()
    done = subprocess.run(cmd, cwd=work, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f'{cmd} failed: {done.stderr.decode(errors="replace")}')
    return elapsed, done.stdout


def best(measure):
    return min(measure() for _ in range(runs))


def sclient_download(work, port):
    request = b'GET /big.bin HTTP/1.0\r\n\r\n'
    cmd = ['openssl', 's_client', '-connect', f'127.0.0.1:{port}', '-tls1_3', '-ciphersuites',
           'TLS_AES_128_GCM_SHA256', '-quiet', '-verify_quiet']
    elapsed, out = timed(cmd, work, stdin=request)
    if len(out) < size:
        sys.exit(f's_client read {len(out)} bytes')
    return elapsed


def qorn_download(work, port, mode='blocking'):
    elapsed, out = timed([qorn, 'client.tcl', str(port), 'big.bin', mode], work)
    if int(out.split()[-1]) < size:
        sys.exit(f'qorn client copied {out!r}')
    return elapsed


def qorn_server_download(work):
    server = subprocess.Popen([qorn, 'server.tcl', 'big.bin'], cwd=work, stdout=subprocess.PIPE,
                              text=True)
    port = int(server.stdout.readline())
    elapsed = qorn_download(work, port)
    server.wait(timeout=60)
    return elapsed


def main():
    work = tempfile.mkdtemp(prefix='mtls-bench-')
    try:
        make_files(work)
        www, port = start_sserver(work, '-WWW')
        try:
            download_ours = best(lambda: qorn_download(work, port))
            download_peer = best(lambda: sclient_download(work, port))
            background_ours = best(lambda: qorn_download(work, port, 'background'))
            handshake_ours = best(
                lambda: timed([qorn, 'handshakes.tcl', str(port), str(handshakes)], work)[0])
            handshake_ours /= handshakes
            start = time.perf_counter()
            stime = subprocess.run(['openssl', 's_time', '-connect', f'127.0.0.1:{port}', '-new',
                                    '-time', '3', '-ciphersuites', 'TLS_AES_128_GCM_SHA256'],
                                   cwd=work, capture_output=True, text=True)
            stime_wall = time.perf_counter() - start
        finally:
            www.kill()
            www.wait()
        count = re.search(r'(\d+) connections in [\d.]+s', stime.stdout)
        if not count:
            sys.exit(f's_time gave no figures: {stime.stdout}')
        handshake_peer = stime_wall / int(count.group(1))
        served_ours = best(lambda: qorn_server_download(work))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    mib = size / (1 << 20)

    def rate(seconds):
        return f'{mib / seconds:.0f} MiB/s'

    out = {'benchmarks': [
        {'name': 'download_from_s_server_ours', 'real_time': download_ours * 1e3,
         'time_unit': 'ms', 'label': f'{rate(download_ours)}; qorn client with fcopy'},
        {'name': 'download_from_s_server_peer', 'real_time': download_peer * 1e3,
         'time_unit': 'ms', 'label': f'{rate(download_peer)}; openssl s_client'},
        {'name': 'download_from_s_server_background_ours', 'real_time': background_ours * 1e3,
         'time_unit': 'ms', 'label': f'{rate(background_ours)}; qorn client, fcopy -command'},
        {'name': 'download_from_s_server_background_peer', 'real_time': download_peer * 1e3,
         'time_unit': 'ms', 'label': f'{rate(download_peer)}; openssl s_client'},
        {'name': 'download_qorn_to_qorn_ours', 'real_time': served_ours * 1e3, 'time_unit': 'ms',
         'label': f'{rate(served_ours)}; qorn server to qorn client'},
        {'name': 'download_qorn_to_qorn_peer', 'real_time': download_peer * 1e3,
         'time_unit': 'ms', 'label': f'{rate(download_peer)}; s_server to s_client'},
        {'name': 'handshake_ours', 'real_time': handshake_ours * 1e6, 'time_unit': 'us',
         'label': f'{handshakes} sequential qorn client handshakes'},
        {'name': 'handshake_peer', 'real_time': handshake_peer * 1e6, 'time_unit': 'us',
         'label': 'openssl s_time -new (wall time / connections)'},
    ]}
    json.dump(out, sys.stdout, indent=1)


if __name__ == '__main__':
    main()
