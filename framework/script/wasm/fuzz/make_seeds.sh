#!/bin/sh
# Seeds the fuzz targets with the test corpus: every WAT module and every binary module of the
# .wast files, assembled into <out>, and the C programs compiled for wasm32-wasi.
set -eu
out=$1
data=$2
mkdir -p "$out"
for wat in "$data"/valid/*.wat "$data"/invalid/*.wat; do
  wat2wasm --no-check --enable-all "$wat" -o "$out/$(basename "$wat" .wat).wasm" 2>/dev/null || true
done
tmp=$(mktemp -d)
for wast in "$data"/wast/*.wast "$data"/exec/*.wast; do
  name=$(basename "$wast" .wast)
  wast2json --no-check "$wast" -o "$tmp/$name.json" >/dev/null 2>&1 || true
done
for w in "$tmp"/*.wasm; do [ -e "$w" ] && cp "$w" "$out/"; done
rm -rf "$tmp"
for c in compute hello; do
  clang --target=wasm32-wasi -Oz "$data/c/$c.c" -lm -o "$out/$c.wasm" 2>/dev/null || true
done
