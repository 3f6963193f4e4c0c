// The std and os modules through import() in a context with "system": errors and their errno,
// FILE objects over files the test makes, formatted output, descriptors and paths, descriptor
// handlers on pipes (also above descriptor 1023), signals and os timers across steps.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "js_support.h"
#include "support.h"

namespace {

using jstest::Js;

// Runs script bodies through Js::async, which hands back one joined string, so a single comparison
// covers a whole series of calls. Failures show in two ways: std functions throw errors, many with
// an errno, while os functions mostly return negative error numbers. Tests of timers, descriptors
// and signals first store the module in the global osm, because later plain scripts cannot await
// an import, and then step the context by hand. Paths are put between quotes without escaping, so
// they must contain no quote or backslash.
std::string lit(const std::string &s) { return "'" + s + "'"; }

// The temporary stream is closed at the end of its statement, so the content is on disk before the
// path is returned.
std::string makeFile(const std::string &name, const std::string &content) {
  std::string path = zyntest::tempPath(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A file that cannot be opened also reads as empty, so an empty result does not prove that the
// file exists.
std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Std, OpenErrorsCarryErrno) {
  Js js("system");
  std::string missing = zyntest::tempPath("missing");
  // The mode "rx" is not a valid one and gives EINVAL, 22. For popen below even "rb" is refused,
  // though open accepts it.
  EXPECT_EQ(js.async("const std = await import('std'); std.open('x', 'rx');"),
            "ERR Error: Invalid argument errno=22");
  EXPECT_EQ(js.async("const std = await import('std'); std.open(" + lit(missing) + ", 'r');"),
            "ERR Error: " + std::string(strerror(ENOENT)) + " errno=2");
  EXPECT_EQ(js.async("const std = await import('std'); std.popen('true', 'rb');"),
            "ERR Error: Invalid argument errno=22");
  // The script object outlives its stream: a second close, or a read after closing, finds no
  // stream and fails with EBADF, 9.
  EXPECT_EQ(js.async("const std = await import('std');"
                     "const f = std.tmpfile(); f.close(); f.close();"),
            "ERR Error: Bad file descriptor errno=9");
  EXPECT_EQ(js.async("const std = await import('std'); const f = std.tmpfile(); f.close();"
                     "f.getline()"),
            "ERR Error: Bad file descriptor errno=9");
}

TEST(Std, ErrorConstructorAndConstants) {
  Js js("system");
  // The constructor works both with and without new. The numbers 9 and 38 are Linux values, and
  // the module offers no urlGet.
  EXPECT_EQ(js.async("const std = await import('std'); const e = std.Error(2);"
                     "return [e instanceof Error, e.errno, e.message === std.Error.strerror(2),"
                     "std.Error.EBADF, std.Error.ENOSYS, std.SEEK_END, typeof std.urlGet,"
                     "new std.Error(13).errno].join()"),
            "true,2,true,9,38,2,undefined,13");
}

TEST(Std, LinesStringsAndBytesOfAFile) {
  Js js("system");
  // One file ends with a newline and the other does not. Both must read as "a", "b" and null: a
  // final newline starts no extra line, and an unfinished last line is still returned.
  std::string two = makeFile("lines", "a\nb\n");
  std::string open = makeFile("open", "a\nb");
  std::string letters = makeFile("letters", "abcdef");
  EXPECT_EQ(
      js.async("const std = await import('std'); const out = [];"
               "for (const p of [" +
               lit(two) + ", " + lit(open) +
               "]) {"
               "  const f = std.open(p, 'r'); out.push(f.getline(), f.getline(), f.getline());"
               "  f.close(); }"
               "return JSON.stringify(out);"),
      "[\"a\",\"b\",null,\"a\",\"b\",null]");
  // Reading three characters leaves the position at 3, and reading without a count takes the rest,
  // "def", and sets end of file. getByte then gives -1 until the seek to 1 makes "b", 98, readable
  // again.
  EXPECT_EQ(js.async("const std = await import('std'); const f = std.open(" + lit(letters) +
                     ", 'rb');"
                     "const r = [f.readAsString(3), f.readAsString(0), f.tell(), f.readAsString(),"
                     "  f.eof(), f.getByte()];"
                     "f.seek(1, std.SEEK_SET); r.push(f.getByte()); f.close(); return r.join();"),
            "abc,,3,def,true,-1,98");
}

TEST(Std, ReadWriteThroughArrayBuffers) {
  Js js("system");
  // Offset 1 and length 3 write "i!" and a newline; putByte adds one byte and printf three, so
  // tell gives 7. The two letters from puts make 9 bytes to read back at offset 2. Reading 7 bytes
  // at offset 10 would reach 17 in a buffer of 16 and is refused.
  EXPECT_EQ(js.async(R"(const std = await import('std'); const f = std.tmpfile();
      const out = new Uint8Array([104, 105, 33, 10]);
      const r = [f.write(out.buffer, 1, 3), f.putByte(65), f.printf('%d-%s', 7, 'x'), f.tell()];
      f.puts('P', 'Q'); f.flush(); f.seek(0, std.SEEK_SET);
      const back = new Uint8Array(16);
      r.push(f.read(back.buffer, 2, 14), String.fromCharCode(...back.slice(2, 2 + 9)));
      try { f.read(back.buffer, 10, 7) } catch (e) { r.push(String(e)) }
      try { f.write(back.buffer, -1, 1) } catch (e) { r.push(e.name) }
      r.push(typeof f.fileno()); f.close(); return r.join('|');)"),
            "3|65|3|7|9|i!\nA7-xPQ|RangeError: read/write array buffer overflow|RangeError|number");
}

// Arguments of FILE methods are converted by script code, which may close the stream meanwhile
// (and open another one where it was): the method then fails with EBADF and writes nowhere.
TEST(Std, StreamsClosedByTheirOwnArguments) {
  Js js("system");
  std::string first = zyntest::tempPath("first"), other = zyntest::tempPath("other");
  // The calls cover string and number conversions in different argument positions, because a
  // conversion can close the stream at any of them.
  const char *calls[] = {"f.puts(evil)",         "f.printf('%s', evil)", "f.printf('%d', evil)",
                         "f.seek(evil, 0)",      "f.write(b, evil, 1)",  "f.read(b, 0, evil)",
                         "f.readAsString(evil)", "f.putByte(evil)"};
  for (const char *call : calls) {
    // Converting evil closes f and opens the second file before the method touches its stream.
    // Closing g in the finally block flushes whatever was wrongly written there, so the file check
    // below can see it.
    EXPECT_EQ(js.async("const std = await import('std'); const f = std.open(" + lit(first) +
                       ", 'w+'); let g; const b = new ArrayBuffer(4);"
                       "const close = () => { f.close(); g = std.open(" +
                       lit(other) +
                       ", 'w'); };"
                       "const evil = { toString() { close(); return 'X'; },"
                       "               valueOf() { close(); return 1; } };"
                       "try { " +
                       call + "; return 'no error'; } finally { g.close(); }"),
              "ERR Error: Bad file descriptor errno=9")
        << call;
    // An error alone would not be enough: the second file must also be empty, in case the new
    // stream took the place of the old one.
    EXPECT_EQ(fileText(other), "") << call;
  }
}

TEST(Std, FormattedOutput) {
  Js js("system");
  // %u shows -1 as 32 bits, 4294967295, while %lld carries 2 ** 40 in full. %c takes a string or a
  // code point and refuses negative numbers and lone surrogates such as 0xD800. An exception
  // thrown while converting an argument passes through, and a 100,000 character string must not be
  // cut.
  const struct {
    const char *call;
    const char *result;
  } cases[] = {
      {"std.sprintf('%d|%5.2f|%x|%s|%c|%c', -3, 3.14159, 255, 'str', 'é', 65)",
       "-3| 3.14|ff|str|é|A"},
      {"std.sprintf('%u', -1)", "4294967295"},
      {"std.sprintf('%lld', 2 ** 40)", "1099511627776"},
      {"std.sprintf('plain')", "plain"},
      {"std.sprintf('%d')", "ERR RangeError: invalid arguments"},
      {"std.sprintf('%c', -5)", "ERR RangeError: invalid arguments"},
      {"std.sprintf('%c', 0xD800)", "ERR RangeError: invalid arguments"},
      {"std.sprintf('%d', { valueOf() { throw new TypeError('v'); } })", "ERR TypeError: v"},
      {"std.sprintf('%s', 'x'.repeat(100000)).length", "100000"},
      {"std.printf()", "0"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(js.async(std::string("const std = await import('std'); return ") + c.call), c.result)
        << c.call;
}

TEST(Std, OutputToStandardStreamsAndTheirObjects) {
  auto r = zyntest::runInChild([] {
    Js js("system");
    // printf returns 4, the bytes of "x=5" and its newline. The flush comes before print so the
    // output keeps its order. After the close, print still works while the stream object fails
    // with errno 9.
    std::string got = js.async(
        "const std = await import('std'); std.puts('a', 1); std.out.puts('b');"
        "const n = std.printf('%s=%d\\n', 'x', 5); std.err.puts('E'); std.out.flush();"
        // Closing a standard stream lets go of the object only; console output goes on.
        "std.out.close(); print('after', n);"
        "try { std.out.puts('z') } catch (e) { print(e.errno) }");
    // The body returns nothing, which async turns into the text "undefined"; an error would read
    // "ERR" instead.
    CHECK(got == "undefined");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a1bx=5\nafter 4\n9\n");
  EXPECT_EQ(r.err, "E");
}

TEST(Std, ScriptsEnvironmentAndPipes) {
  Js js("system");
  setenv("ZYNJS_TEST_VAR", "v1", 1);
  // evalScript runs in the global scope, so es is visible to the function afterwards. The unset
  // variable joins as an empty field, which explains the two commas after v1.
  EXPECT_EQ(js.async("const std = await import('std'); return [std.getenv('ZYNJS_TEST_VAR'),"
                     "std.getenv('ZYNJS_TEST_UNSET'), std.evalScript('var es = 2; es * 21'), es,"
                     "std.loadScript(" +
                     lit(jstest::fixture("value.js")) + ")].join()"),
            "v1,,42,2,2,4,6");
  EXPECT_EQ(js.async("const std = await import('std'); std.loadScript('/nonexistent.js')"),
            "ERR ReferenceError: could not load '/nonexistent.js'");
  EXPECT_EQ(js.async("const std = await import('std'); std.loadScript('/')"),
            "ERR ReferenceError: could not load '/'");
  // A thrown value that is no Error object reaches the caller unchanged, hence "3" without a name
  // or errno.
  EXPECT_EQ(js.async("const std = await import('std'); std.evalScript('throw 3')"), "ERR 3");
  // The third getline finds the end of the command's output and gives null, which joins as the
  // empty text after the last comma.
  EXPECT_EQ(js.async("const std = await import('std'); const p = std.popen('echo hi; echo there',"
                     "'r'); const r = [p.getline(), p.getline(), p.getline()]; p.close();"
                     "return r.join();"),
            "hi,there,");
  std::string script = jstest::fixture("value.js");
  std::string loaded = js.async("const std = await import('std'); std.gc(); return 'ok'");
  EXPECT_EQ(loaded, "ok");
}

TEST(Std, ExitEndsTheProcessWithItsStatus) {
  auto r = zyntest::runInChild([] {
    Js js("system");
    js.async("const std = await import('std'); std.exit(7)");
    // Reached only if exit returns, and then the status would be 1 instead of the expected 7.
    return 1;
  });
  EXPECT_EQ(r.status, 7);
}

TEST(Std, ImportsResolveOnlyToNativeModules) {
  Js js("system");
  // The error names "lib.mjs" because the name is normalised, losing its "./", before the loader
  // sees it.
  EXPECT_EQ(js.async("await import('./lib.mjs')"),
            "ERR ReferenceError: could not load module 'lib.mjs'");
  // Without the system extension the native modules are not registered, so even std is unknown.
  Js bare;
  EXPECT_EQ(bare.async("await import('std')"), "ERR ReferenceError: could not load module 'std'");
}

TEST(Os, DescriptorsAndAnEightGiBSeek) {
  Js js("system");
  std::string path = zyntest::tempPath("os.bin");
  std::string missing = zyntest::tempPath("none");
  std::string sparse = zyntest::tempPath("sparse.bin");
  int sfd = open(sparse.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(sfd, 0);
  // ftruncate sets the length to 8 GiB and 16 bytes without writing data, so the file takes up
  // almost no disk space on file systems with sparse files.
  ASSERT_EQ(ftruncate(sfd, (int64_t{8} << 30) + 16), 0);
  close(sfd);
  // Both offsets lie beyond 32 bits: 8 * 2 ** 30 is 8589934592, and seeking to the end gives 16
  // more. A narrower type on the way would cut them.
  EXPECT_EQ(js.async("const os = await import('os'); const fd = os.open(" + lit(sparse) +
                     ", os.O_RDONLY);"
                     "const r = [os.seek(fd, 8 * 2 ** 30, 0), os.seek(fd, 0, 2)]; os.close(fd);"
                     "return r.join();"),
            "8589934592,8589934608");
  unlink(sparse.c_str());
  // Three bytes, 2, 3 and 4, are written from offset 1, so a read of 8 returns 3 and back[2] is 4.
  // Reading 3 at offset 6 would pass the end of the 8 byte buffer. The second close gives -9 and
  // the missing file -2. The blank window size means the test relies on descriptor 0 not being a
  // terminal.
  EXPECT_EQ(
      js.async("const os = await import('os'); const p = " + lit(path) +
               ";"
               "const fd = os.open(p, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o600);"
               "const b = new Uint8Array([1, 2, 3, 4]).buffer;"
               "const r = [fd > 2, os.write(fd, b, 1, 3), os.seek(fd, 0, 0)];"
               "const back = new Uint8Array(8); r.push(os.read(fd, back.buffer, 0, 8), back[2]);"
               "try { os.read(fd, back.buffer, 6, 3) } catch (e) { r.push(e.message) }"
               "r.push(os.close(fd), os.close(fd), os.open(" +
               lit(missing) +
               ", os.O_RDONLY),"
               "  os.isatty(-1), os.ttyGetWinSize(0), os.ttySetRaw(0), os.platform);"
               "return r.join('|');"),
      "true|3|0|3|4|read/write array buffer overflow|0|-9|-2|false|||linux");
}

TEST(Os, PathsDirectoriesAndLinks) {
  Js js("system");
  std::string dir = zyntest::tempPath("tree");
  // Functions that return a value and an error join as "value,error", so a missing path reads
  // ",-2". The link target is relative to its directory; stat follows it to the 5 byte file while
  // lstat sees the link itself. After the rename, removing the old name fails with -2.
  EXPECT_EQ(
      js.async("const os = await import('os'); const d = " + lit(dir) +
               ";"
               "const r = [os.mkdir(d), os.mkdir(d)];"
               "const f = d + '/file'; const fd = os.open(f, os.O_WRONLY | os.O_CREAT, 0o644);"
               "os.write(fd, new ArrayBuffer(5), 0, 5); os.close(fd);"
               "r.push(os.symlink('file', d + '/link'), os.readlink(d + '/link').join());"
               "const [sd] = os.stat(d); r.push((sd.mode & os.S_IFMT) == os.S_IFDIR);"
               "const [ls] = os.lstat(d + '/link'); r.push((ls.mode & os.S_IFMT) == os.S_IFLNK);"
               "const [st] = os.stat(d + '/link');"
               "r.push((st.mode & os.S_IFMT) == os.S_IFREG, st.size, Object.keys(st).join(' '));"
               "r.push(os.stat(d + '/none').join(), os.utimes(f, 1000, 1234567890123));"
               "r.push(os.stat(f)[0].mtime, os.readdir(d)[0].sort().join(), os.readdir(f).join());"
               "r.push(os.rename(f, d + '/moved'), os.remove(d + '/moved'), os.remove(f));"
               "const [cwd, e1] = os.getcwd(); r.push(cwd === os.realpath('.')[0], e1);"
               "r.push(os.realpath(d + '/none').join());"
               "return r.join('|');"),
      "0|-17|0|file,0|true|true|true|5|dev ino mode nlink uid gid rdev size blocks atime "
      "mtime ctime|,-2|0|1234567890123|.,..,file,link|,-20|0|0|-2|true|0|,-2");
}

TEST(Os, TimersInSuccessiveStepsAndAfterTheListsRanEmpty) {
  Js js("system");
  EXPECT_EQ(js.async("const os = await import('os'); globalThis.osm = os; return 1"), "1");
  // The pointer is kept so that the test can tell later that the extension is still the same one,
  // not removed or replaced.
  ZynJSExtension *system = ZynJSContext_findExtension(js.ctx, "system");
  ASSERT_NE(system, nullptr);
  // Nothing to do: the poll reports -1, and the extension stays for what comes later.
  EXPECT_EQ(ZynJSContext_pollExtensions(js.ctx), -1);
  EXPECT_EQ(ZynJSContext_getNextDue(js.ctx), -1);
  // The third timer is cancelled before any step, so its "x" must not appear.
  js.eval(
      "var fired = ''; osm.setTimeout(() => fired += 'a', 0); osm.setTimeout(() => fired += 'b', "
      "0);"
      "var t = osm.setTimeout(() => fired += 'x', 0); osm.clearTimeout(t);");
  EXPECT_EQ(ZynJSContext_getNextDue(js.ctx), 0);
  // One step runs one timer even though two are due, so "b" has to wait for the next step.
  ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("fired"), "a");
  ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("fired"), "ab");
  EXPECT_EQ(ZynJSContext_pollExtensions(js.ctx), -1);
  // Running out of timers must not remove the extension, because scripts may set new ones, as the
  // next line does.
  EXPECT_EQ(ZynJSContext_findExtension(js.ctx, "system"), system);
  js.eval("osm.setTimeout(() => fired += 'c', 30)");
  int64_t due = ZynJSContext_getNextDue(js.ctx);
  EXPECT_GT(due, 0);
  // A 30 ms timer gives at most 30000, so the due time is in microseconds.
  EXPECT_LE(due, 30000);
  // The count bounds the wait: a timer that does not fire makes the check below fail instead of
  // hanging the test.
  for (int i = 0; i < 200 && js.eval("fired") != "abc"; i++) ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("fired"), "abc");
  EXPECT_EQ(js.eval("try { osm.clearTimeout({}) } catch (e) { e.name }"), "TypeError");
  EXPECT_EQ(js.eval("try { osm.setTimeout(1, 1) } catch (e) { e.message }"), "not a function");
}

// Read and write handlers on pipes: one handler per poll, read before write, only when ready; a
// descriptor above 1023 works as well.
TEST(Os, DescriptorHandlersOnPipes) {
  Js js("system");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // F_DUPFD returns the lowest free descriptor from 1500 up. The process limit on open files must
  // allow such a number, or the assertion below stops the test.
  int high = fcntl(p[0], F_DUPFD, 1500);
  ASSERT_GE(high, 1500);
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  // The write end must not block, or the loop that fills the pipe would hang once it is full. As
  // it is, write fails and ends the loop.
  fcntl(p[1], F_SETFL, O_NONBLOCK);
  char fill[65536];
  memset(fill, 'f', sizeof fill);
  while (write(p[1], fill, sizeof fill) > 0) {
  }
  std::string ids = "var rd = " + std::to_string(high) + ", wr = " + std::to_string(p[1]) +
                    ", both = " + std::to_string(sp[0]) + ";";
  EXPECT_EQ(js.async("const os = await import('os'); globalThis.osm = os; return 1"), "1");
  // Each of these handlers removes itself when it runs. A descriptor that stays ready would
  // otherwise call its handler again in later steps and blur the log.
  js.eval(
      ids +
      "var log = [];"
      "osm.setWriteHandler(wr, () => { log.push('w'); osm.setWriteHandler(wr, null); });"
      "osm.setReadHandler(both, () => { log.push('bothR'); osm.setReadHandler(both, null); });"
      "osm.setWriteHandler(both, () => { log.push('bothW'); osm.setWriteHandler(both, null); });");
  // One byte from the other end makes the socket readable as well as writable, so both of its
  // handlers are ready at once.
  ASSERT_EQ(write(sp[1], "x", 1), 1);
  // The full pipe is not writable: the socket's read handler goes first, then its write one.
  ZynJSContext_step(js.ctx);
  ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("log.join()"), "bothR,bothW");
  // The socket's handlers are gone and the pipe is still full, so this step has nothing to call
  // and the log stays the same.
  ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("log.join()"), "bothR,bothW");
  // Each call drains up to 65536 bytes through the high descriptor, which makes the pipe writable
  // again and lets the waiting write handler run.
  js.eval(
      "osm.setReadHandler(rd, () => { const b = new ArrayBuffer(65536);"
      "  log.push('r' + (osm.read(rd, b, 0, 65536) > 0)); });");
  for (int i = 0; i < 40 && js.eval("log.includes('w')") != "true"; i++) ZynJSContext_step(js.ctx);
  // Index 2 is the first entry after the two from the socket. It must be a read, since the pipe
  // cannot take data until some has been drained.
  EXPECT_EQ(js.eval("log.slice(2, 3).join() + ' ' + log.includes('w')"), "rtrue true");
  // The handler is taken off before the descriptors are closed, so it does not stay registered for
  // a closed number.
  js.eval("osm.setReadHandler(rd, null)");
  EXPECT_EQ(js.eval("try { osm.setReadHandler(rd, 3) } catch (e) { e.message }"), "not a function");
  for (int fd : {p[0], p[1], high, sp[0], sp[1]}) close(fd);
}

TEST(Os, SignalsRaisedWithKill) {
  Js js("system");
  EXPECT_EQ(js.async("const os = await import('os'); globalThis.osm = os; return 1"), "1");
  EXPECT_EQ(js.eval("try { osm.signal(64, () => {}) } catch (e) { String(e) }"),
            "RangeError: invalid signal number");
  EXPECT_EQ(js.eval("try { osm.signal(-1, () => {}) } catch (e) { e.name }"), "RangeError");
  EXPECT_EQ(js.eval("try { osm.signal(10, 5) } catch (e) { e.message }"), "not a function");
  // The handler must be in place before the signal is sent, because the default action of SIGUSR1
  // ends the process.
  js.eval("var caught = 0; osm.signal(" + std::to_string(SIGUSR1) + ", () => caught++)");
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  // The signal is recorded but its script function has not run yet; it is due at once and runs
  // inside the next step.
  EXPECT_EQ(ZynJSContext_getNextDue(js.ctx), 0);
  ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("caught"), "1");
  // One signal gives one call: a further step must not repeat it.
  ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("caught"), "1");
  js.eval("osm.signal(" + std::to_string(SIGUSR1) + ", undefined)");  // ignored from now on
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  ZynJSContext_step(js.ctx);
  EXPECT_EQ(js.eval("caught"), "1");
  js.eval("osm.signal(" + std::to_string(SIGUSR1) + ", null)");
}

// Each runtime keeps its own lists: a timer of one runtime never runs in another's step.
TEST(Os, ListsBelongToOneRuntime) {
  Js a("system"), b("system");
  EXPECT_EQ(a.async("const os = await import('os'); os.setTimeout(() => globalThis.ran = 1, 0);"
                    "return 1"),
            "1");
  EXPECT_EQ(b.async("const os = await import('os'); return 1"), "1");
  // These steps would run the other runtime's timer if the lists were shared, and would set ran in
  // the wrong place.
  for (int i = 0; i < 3; i++) ZynJSContext_step(b.ctx);
  EXPECT_EQ(b.eval("typeof ran"), "undefined");
  // No step of this context is made here; its timer already fired while async was stepping it
  // until the script settled.
  EXPECT_EQ(a.eval("typeof ran"), "number");
}

TEST(Os, ModuleLoaderForFiles) {
  Js js("system");
  // Puts a loader that reads files in place of the one that knows native modules only. The null
  // normaliser keeps the engine's own name handling.
  JS_SetModuleLoaderFunc(ZynJSRuntime_getJSRuntime(js.rt), nullptr, ZynJS_loadModule, nullptr);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(jstest::fixture("lib.mjs").c_str(), resolved), nullptr);
  // An imported module gets the resolved path as its URL but is not main, unlike a module that is
  // run directly.
  EXPECT_EQ(js.async("const m = await import(" + lit(jstest::fixture("lib.mjs")) +
                     ");"
                     "return [m.answer, m.url, m.main].join()"),
            "42,file://" + std::string(resolved) + ",false");
  EXPECT_EQ(js.async("await import('/nonexistent.mjs')"),
            "ERR ReferenceError: could not load module filename '/nonexistent.mjs'");
  // The name ending in .so is refused with its own message, not reported as a file that could not
  // be loaded.
  EXPECT_EQ(js.async("await import('/x/native.so')"),
            "ERR ReferenceError: shared library modules are not supported yet");
}

TEST(Os, StdHelpersInstallGlobals) {
  Js js("system");
  const char *argv[] = {"a", "b"};
  EXPECT_EQ(ZynJS_addStdHelpers(js.ctx, 2, argv), 0);
  // The joined arguments and the two type names follow one another without separators, so "a,b"
  // runs straight into "function".
  EXPECT_EQ(js.eval("scriptArgs.join() + typeof __loadScript + typeof console.log"),
            "a,bfunctionfunction");
  EXPECT_EQ(js.eval("__loadScript(" + lit(jstest::fixture("value.js")) + ")"), "2,4,6");
}

}  // namespace
