#!/usr/bin/env python3
"""Generates the binder modules from their name lists: the sorted name table, the module
functions and one forwarder per name, with the prototypes the installed headers declare.

genstubs.py --cc gcc --src-dir DIR --include-dir DIR LIST...

Prototypes are read from the headers through the C compiler's -aux-info output, and the
generated source includes the same headers, so the compiler checks every forwarder against the
library's own declaration.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

META_KEYS = {"table", "prefix", "files", "require", "headers", "define", "cflags", "library",
             "proc", "load", "forward", "hooks-declared", "hide-declarations"}


class ListError(Exception):
    pass


def parse_list(path):
    meta = {"require": "", "define": "", "cflags": "", "proc": "", "load": "open",
            "forward": "global", "library": ""}
    names = []
    kinds = {}
    protos_given = {}
    in_names = False
    with open(path) as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if not in_names:
                if words[0] == "names":
                    in_names = True
                    continue
                if words[0] not in META_KEYS:
                    raise ListError(f"{path}:{lineno}: unknown key {words[0]}")
                meta[words[0]] = " ".join(words[1:])
                continue
            name = words[0]
            kind = words[1:]
            # "proto RET (PARAMS)" (spaces in RET written as |) gives a prototype that the headers
            # lack; it comes last, after the name's kind if it has one.
            if "proto" in kind:
                p = kind.index("proto")
                proto, kind = kind[p:], kind[:p]
                parsed = parse_declaration(name + " " + " ".join(proto[2:]))
                if len(proto) < 3 or not parsed:
                    raise ListError(f"{path}:{lineno}: proto needs a return type and (parameters)")
                protos_given[name] = (proto[1].replace("|", " "), parsed[2])
            if kind and kind[0] not in ("nofail", "wrapper", "noforward", "after"):
                raise ListError(f"{path}:{lineno}: unknown kind {kind[0]}")
            if kind and kind[0] == "nofail" and len(kind) != 2:
                raise ListError(f"{path}:{lineno}: nofail needs one value")
            if kind and kind[0] == "after" and not (
                    len(kind) == 3 or (len(kind) == 4 and kind[3] == "always")):
                raise ListError(f"{path}:{lineno}: after needs a function and an argument count"
                                " (then optionally always)")
            names.append(name)
            kinds[name] = kind
    for key in ("table", "prefix", "files", "headers"):
        if key not in meta:
            raise ListError(f"{path}: missing key {key}")
    as_bytes = [n.encode() for n in names]
    for a, b in zip(as_bytes, as_bytes[1:]):
        if not a < b:
            raise ListError(f"{path}: names not in byte order or repeated: {a.decode()} {b.decode()}")
    if not meta["library"]:
        meta["library"] = meta["files"].split()[0].split(".so")[0]
    # An include directory given relative is relative to the list's own folder.
    here = os.path.dirname(os.path.abspath(path))
    meta["cflags"] = " ".join(
        "-I" + os.path.normpath(os.path.join(here, w[2:]))
        if w.startswith("-I") and not os.path.isabs(w[2:]) else w
        for w in meta["cflags"].split())
    return meta, names, kinds, protos_given


def header_lines(meta):
    out = []
    for d in meta["define"].split():
        key, _, value = d.partition("=")
        # The including build may define it already (the GL prototypes are wanted everywhere).
        out += [f"#ifndef {key}", f"#define {key} {value}".rstrip(), "#endif"]
    for h in meta["headers"].split():
        out.append(f"#include <{h}>")
    return out


def read_prototypes(cc, meta):
    with tempfile.TemporaryDirectory() as tmp:
        probe = os.path.join(tmp, "probe.c")
        aux = os.path.join(tmp, "probe.aux")
        with open(probe, "w") as f:
            f.write("\n".join(header_lines(meta)) + "\n")
        cmd = [cc, "-std=gnu11", "-aux-info", aux, "-fsyntax-only"] + meta["cflags"].split() + [probe]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            raise ListError(f"{meta['table']}: headers do not compile:\n{r.stderr}")
        protos = {}
        with open(aux) as f:
            for line in f:
                m = re.match(r"/\* .*? \*/ (.*);$", line.strip())
                if not m:
                    continue
                decl = m.group(1)
                decl = re.sub(r"^(extern|static|inline|__inline__|__inline)\s+", "", decl)
                decl = re.sub(r"^(extern|static|inline|__inline__|__inline)\s+", "", decl)
                parsed = parse_declaration(decl)
                if parsed:
                    protos.setdefault(parsed[0], parsed[1:])
        return protos


def matching_paren(text, start):
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


def parse_declaration(decl):
    """(name, return type, parameter text) of a declaration, or None. A function that returns a
    function pointer gets its return type as a ("fp", result, parameters) triple."""
    m = re.search(r"\(\*\s*([A-Za-z_]\w*) \(", decl)
    if m and "(" not in decl[:m.start()]:
        name = m.group(1)
        start = m.end() - 1
        end = matching_paren(decl, start)
        if end < 0 or decl[end + 1:end + 2] != ")":
            return None
        rest = decl[end + 2:].strip()
        if not (rest.startswith("(") and rest.endswith(")")):
            return None
        return name, ("fp", decl[:m.start()].strip(), rest[1:-1]), decl[start + 1:end]
    m = re.match(r"([^(]*?)\b([A-Za-z_][A-Za-z0-9_]*) \((.*)\)$", decl)
    if not m:
        return None
    return m.group(2), m.group(1).strip(), m.group(3)


def split_params(params):
    out, depth, cur = [], 0, ""
    for ch in params:
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def name_param(ptype, pname):
    m = re.search(r"\(\s*(\*+)\s*(const\s*)?\)", ptype)
    if m:  # function pointer: the name goes inside the first parenthesis
        return ptype[:m.end() - 1] + pname + ptype[m.end() - 1:]
    if "[" in ptype:
        i = ptype.index("[")
        return ptype[:i].rstrip() + " " + pname + ptype[i:]
    return ptype + (" " if not ptype.endswith("*") else "") + pname


def forwarder(meta, module, index, name, kind, proto):
    ret, params = proto
    prelude = []
    if isinstance(ret, tuple):  # returns a function pointer: name its type first
        prelude.append(f"typedef {ret[1]} (*zyn_ret_{name})({ret[2]});")
        ret = f"zyn_ret_{name}"
    # A va_list parameter reads back in its decayed form; spell it as the header does.
    plist = [re.sub(r"^(struct )?__va_list_tag \*$", "va_list", t) for t in split_params(params)]
    if plist == ["void"] or plist == []:
        plist = []
    if "..." in plist:
        raise ListError(f"{name}: takes a variable argument list; mark it as wrapper")
    names = [f"a{i}" for i in range(len(plist))]
    decl_params = ", ".join(name_param(t, n) for t, n in zip(plist, names)) or "void"
    fn_type = f"{ret} (*)({', '.join(plist) or 'void'})"
    args = ", ".join(names)
    is_void = ret == "void"
    nofail = kind and kind[0] == "nofail"
    after = kind and kind[0] == "after"
    call = f"(({fn_type})e)({args})"

    def missing(table_expr):
        if nofail:
            return f"return{'' if is_void else f' ({ret})({kind[1]})'};"
        return f"ZynStubModule_raiseMissing(&{module}, {table_expr}, {index});"

    def finish(indent):
        if after:
            hook, nargs = kind[1], int(kind[2])
            hook_call = f"{hook}({', '.join(names[:nargs])});"
            if is_void:
                return [f"{indent}{call};", f"{indent}{hook_call}"]
            if len(kind) == 4:  # always: the hook follows a failed call too
                return [f"{indent}{ret} result = {call};", f"{indent}{hook_call}",
                        f"{indent}return result;"]
            # A call that failed (a zero result) changed nothing the hook keeps in step, and the
            # hook's own library calls would overwrite the error the caller is about to read.
            return [f"{indent}{ret} result = {call};", f"{indent}if (result) {hook_call}",
                    f"{indent}return result;"]
        return [f"{indent}{call};" if is_void else f"{indent}return {call};"]

    if meta["forward"] == "current":
        # The thread's slot caches its table's entry array, so the hot path is one thread-local
        # load, the entry and the jump; no table, a table not loaded yet or a missing entry take
        # the cold path.
        slow = f"zyn_slow_{name}"
        if nofail:
            gone = missing("")
        else:
            gone = f"ZynStubCurrent_raiseMissing(&{module}, zyn_current.stub, {index});"
        lines = prelude + [
            f"static __attribute__((noinline, cold)) {ret} {slow}({decl_params}) {{",
            f"  void *e = ZynStubCurrent_entry(&{module}, &zyn_current, {index});",
            f"  if (!e) {gone}"]
        lines += finish("  ") + ["}", "",
            f"ZYN_FORWARDER {ret} {name}({decl_params}) {{",
            "  void *const *es = zyn_current.entries;",
            f"  void *e = es ? es[{index}] : 0;",
            "  if (__builtin_expect(e != 0, 1)) {"]
        lines += finish("    ") + (["    return;"] if is_void else []) + ["  }",
            f"  {'' if is_void else 'return '}{slow}({args});", "}"]
        return "\n".join(lines)
    # The hot path only loads and jumps; the first call, and a missing entry, take the cold path,
    # so the hot path keeps the caller's arguments where they are.
    slow = f"zyn_slow_{name}"
    lines = prelude + [
        f"static __attribute__((noinline, cold)) {ret} {slow}({decl_params}) {{",
        f"  void *e = ZynStubModule_entries(&{module})[{index}];",
        f"  if (!e) {missing(f'ZynStubModule_getGlobal(&{module})')}"]
    lines += finish("  ") + ["}", "",
        f"ZYN_FORWARDER {ret} {name}({decl_params}) {{",
        f"  void *e = __atomic_load_n(&zyn_entries[{index}], __ATOMIC_ACQUIRE);",
        "  if (__builtin_expect(e != 0, 1)) {"]
    lines += finish("    ") + (["    return;"] if is_void else []) + ["  }",
        f"  {'' if is_void else 'return '}{slow}({args});", "}"]
    return "\n".join(lines)


def generate(cc, path, src_dir, inc_dir):
    meta, names, kinds, given = parse_list(path)
    table, prefix = meta["table"], meta["prefix"]
    P = f"ZynStub{prefix}"
    module = f"zyn_{table}_module"
    count = len(names)
    need = [n for n in names if not kinds[n] or kinds[n][0] in ("nofail", "after")]
    protos = read_prototypes(cc, meta) if need else {}
    protos.update(given)
    missing = [n for n in need if n not in protos]
    if missing:
        raise ListError(f"{path}: no prototype in the headers for: {' '.join(missing)}")
    base = os.path.basename(path)
    guard = f"ZYNBINDER_STUB_{table.upper()}_H"

    h = [f"/* Generated by framework/binder/gen/genstubs.py from lists/{base}; do not edit. */",
         f"/* The {table} module: its name table and module functions. */",
         f"#ifndef {guard}", f"#define {guard}", "", '#include "zynbinder/stub.h"', "",
         "ZYN_BEGIN_DECLS", "",
         f"#define ZYN_STUB_{table.upper()}_COUNT {count}"]
    for i, n in enumerate(names):
        if kinds[n] and kinds[n][0] == "wrapper":
            h.append(f"#define ZYN_STUB_{table.upper()}_INDEX_{n} {i}")
    h += ["",
          "/* The module's load callback: opens its library; 0 or -1. */",
          f"int {P}_load(ZynStub *stub);",
          "/* Once routines: the thread-local slot and the process-wide table. */",
          f"void {P}_initThreadKey(void);",
          f"void {P}_initGlobal(void);",
          "/* Exit-list callback that releases the process-wide table (the library stays open). */",
          f"void {P}_releaseAtExit(ZynStub *stub);",
          "/* A new, unloaded table of the module with one reference, or null. */",
          f"ZynStub *{P}_new(void);",
          f"void {P}_release(ZynStub *stub);",
          "/* The process-wide table, loaded on first use; null when the library is missing. */",
          f"ZynStub *{P}_getGlobal(void);",
          "/* The calling thread's table (no reference is taken); 0 or -1. */",
          f"int {P}_setCurrent(ZynStub *stub);",
          f"ZynStub *{P}_getCurrent(void);",
          f"ZynStub *{P}_getOrCreateCurrent(void);",
          "/* The name at an index of the sorted table, or null; a name's index, or -1. */",
          f"const char *{P}_nameOf(int32_t index);",
          f"int32_t {P}_indexOf(const char *name);",
          "/* The entry at an index of the table the forwarders use, or null. */",
          f"void *{P}_getEntry(int32_t index);",
          "/* Logs the missing entry as fatal and stops the process. */",
          f"void {P}_raiseMissing(ZynStub *stub, int32_t index) __attribute__((noreturn));",
          "", "ZYN_END_DECLS", "", "#endif", ""]

    load_kind = {"open": "ZYN_STUB_OPEN", "proc": "ZYN_STUB_OPEN_PROC",
                 "context": "ZYN_STUB_CONTEXT"}[meta["load"]]
    files = ", ".join(f'"{f}"' for f in meta["files"].split()) if meta["files"] != "none" else ""
    includes = header_lines(meta)
    # Some headers spell a parameter as an array (m[16]); a forwarder takes it decayed.
    includes = (["#if defined(__GNUC__) && !defined(__clang__)",
                 '#pragma GCC diagnostic ignored "-Warray-parameter"', "#endif"] + includes)
    if "hide-declarations" in meta:
        # The headers declare the functions with default visibility, which a later hidden
        # definition cannot change; read inside this macro, their declarations say hidden too.
        includes = (['#define visibility(v) __visibility__("hidden")'] + includes +
                    ["#undef visibility"])
    c = [f"/* Generated by framework/binder/gen/genstubs.py from lists/{base}; do not edit. */",
         "#define _GNU_SOURCE 1"] + includes + [
         "", f'#include "zynbinder/stub_{table}.h"', '#include "module.h"']
    if meta["forward"] == "current":
        c += ['#include "current.h"', "", "static __thread ZynStubCurrent zyn_current;"]
    c += ["", '#define ZYN_FORWARDER __attribute__((visibility("hidden")))', ""]
    # Hooks get a declaration from the arguments they are handed (their result is not used),
    # unless a header of the list declares them.
    hooks = {}
    for n in names:
        if kinds[n] and kinds[n][0] == "after":
            params = [re.sub(r"^(struct )?__va_list_tag \*$", "va_list", t)
                      for t in split_params(protos[n][1]) if t != "void"]
            hooks.setdefault(kinds[n][1], ", ".join(params[:int(kinds[n][2])]) or "void")
    if hooks and "hooks-declared" not in meta:
        c += [f"void {hk}({hp});" for hk, hp in sorted(hooks.items())] + [""]
    c.append(f"static const char *const zyn_names[{count}] = {{")
    c += [f'  "{n}",' for n in names]
    c += ["};", "", f"static void *zyn_entries[{count}];", "", f"static const char *const zyn_files[] = {{{files + ', ' if files else ''}0}};", "",
          "static void zyn_initGlobal(void);", "static void zyn_initThreadKey(void);", "",
          f"static ZynStubModule {module} = {{",
          f'  "{table}", "{meta["library"]}", {count}, zyn_names, zyn_files, "{meta["require"]}",',
          f'  "{meta["proc"]}", {load_kind}, {P}_load, zyn_initGlobal, zyn_initThreadKey,',
          f"  {P}_releaseAtExit, PTHREAD_ONCE_INIT, PTHREAD_ONCE_INIT, 0, zyn_entries, 0}};", "",
          f"static void zyn_initGlobal(void) {{ ZynStubModule_initGlobal(&{module}); }}",
          f"static void zyn_initThreadKey(void) {{ ZynStubModule_initThreadKey(&{module}); }}",
          f"int {P}_load(ZynStub *stub) {{ return ZynStubModule_load(&{module}, stub); }}",
          f"void {P}_initThreadKey(void) {{ ZynThread_once(&{module}.keyOnce, zyn_initThreadKey); }}",
          f"void {P}_initGlobal(void) {{ ZynThread_once(&{module}.globalOnce, zyn_initGlobal); }}",
          f"void {P}_releaseAtExit(ZynStub *stub) {{ ZynStubModule_releaseAtExit(&{module}, stub); }}",
          f"ZynStub *{P}_new(void) {{ return ZynStubModule_new(&{module}); }}",
          f"void {P}_release(ZynStub *stub) {{ ZynStub_release(stub); }}",
          f"ZynStub *{P}_getGlobal(void) {{ return ZynStubModule_getGlobal(&{module}); }}",
          f"const char *{P}_nameOf(int32_t index) {{ return ZynStubModule_nameOf(&{module}, index); }}",
          f"int32_t {P}_indexOf(const char *name) {{ return ZynStubModule_indexOf(&{module}, name); }}"]
    if meta["forward"] == "current":
        # The calling thread's table lives in a slot of this module that holds a reference.
        c += [f"int {P}_setCurrent(ZynStub *stub) {{ return ZynStubCurrent_set(&{module}, &zyn_current, stub); }}",
              f"ZynStub *{P}_getCurrent(void) {{ return zyn_current.stub; }}",
              f"ZynStub *{P}_getOrCreateCurrent(void) {{ return ZynStubCurrent_getOrCreate(&{module}, &zyn_current); }}",
              f"void *{P}_getEntry(int32_t index) {{ return ZynStub_getEntry(zyn_current.stub, index); }}",
              f"void {P}_raiseMissing(ZynStub *stub, int32_t index) {{",
              f"  ZynStubCurrent_raiseMissing(&{module}, stub, index);", "}", ""]
    else:
        c += [f"int {P}_setCurrent(ZynStub *stub) {{ return ZynStubModule_setCurrent(&{module}, stub); }}",
              f"ZynStub *{P}_getCurrent(void) {{ return ZynStubModule_getCurrent(&{module}); }}",
              f"ZynStub *{P}_getOrCreateCurrent(void) {{ return ZynStubModule_getOrCreateCurrent(&{module}); }}",
              f"void *{P}_getEntry(int32_t index) {{ return ZynStub_getEntry({P}_getGlobal(), index); }}",
              f"void {P}_raiseMissing(ZynStub *stub, int32_t index) {{",
              f"  ZynStubModule_raiseMissing(&{module}, stub, index);", "}", ""]
    for i, n in enumerate(names):
        if kinds[n] and kinds[n][0] in ("wrapper", "noforward"):
            continue
        if n in given:  # not declared by the headers (or only as a macro there)
            c.append(f"#undef {n}")
            c.append(f"{given[n][0]} {n}({given[n][1]});")
        c.append(forwarder(meta, module, i, n, kinds[n], protos[n]))
        c.append("")

    write_if_changed(os.path.join(inc_dir, "zynbinder", f"stub_{table}.h"), "\n".join(h))
    write_if_changed(os.path.join(src_dir, f"{table}_stub.c"), "\n".join(c))
    return table


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cc", default="gcc")
    ap.add_argument("--src-dir", required=True)
    ap.add_argument("--include-dir", required=True)
    ap.add_argument("lists", nargs="+")
    a = ap.parse_args()
    try:
        tables = [generate(a.cc, path, a.src_dir, a.include_dir) for path in a.lists]
        umbrella = ["/* Generated by framework/binder/gen/genstubs.py; do not edit. */",
                    "/* Every generated binder module's functions. */",
                    "#ifndef ZYNBINDER_MODULES_H", "#define ZYNBINDER_MODULES_H", ""]
        umbrella += [f'#include "zynbinder/stub_{t}.h"' for t in sorted(tables)]
        umbrella += ["", "#endif", ""]
        write_if_changed(os.path.join(a.include_dir, "zynbinder", "modules.h"), "\n".join(umbrella))
    except ListError as e:
        print(f"genstubs: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
