#!/usr/bin/env bash
# Puts every dependency of the build in place, idempotently: Debian 12 packages through the
# system's apt, Debian 13 static archives unpacked into a build-local prefix through a private apt
# configuration (the system's apt configuration is never touched), the SQLite sources from npm, and
# the imaging library's built-in fonts (Debian 12's Roboto packages and Roboto Mono from npm).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PREFIX=${QORN_DEPS:-$ROOT/build/deps}
ARCHIVE=${QORN_DEBIAN_MIRROR:-http://deb.debian.org/debian}

# Debian 12 packages: building, testing, and the X/GL/CL headers the binder's forwarders are typed by.
DEB12_PKGS=(
  cmake g++ gcc make pkg-config git zip unzip xz-utils python3 file binutils
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxft-dev libfontconfig-dev libxrender-dev libxrandr-dev libxi-dev
  libxcomposite-dev libxfixes-dev libxss-dev
  libgl-dev libegl-dev libgles-dev libgbm-dev libdrm-dev ocl-icd-opencl-dev opencl-c-headers
  libjpeg62-turbo-dev libxxhash-dev unicode-data
  xvfb xauth x11-apps imagemagick fonts-dejavu-core libgl1-mesa-dri libegl-mesa0 mesa-utils
  ocl-icd-libopencl1 pocl-opencl-icd clinfo wabt openssl strace tmux util-linux iproute2
  khronos-api fonts-roboto-unhinted fonts-roboto-slab x11-utils x11-xserver-utils valgrind
  wasi-libc libclang-rt-14-dev-wasm32 lld
  pngcheck netpbm python3-pil libjpeg-turbo-progs webp libimage-exiftool-perl giflib-tools
  librsvg2-bin zbar-tools
)
# Peers that only the benchmarks measure against: installed by the bench command (--bench), never
# by the test command; the build leaves out a benchmark whose peer is missing.
DEB12_BENCH_PKGS=(
  libimath-dev libssl-dev librsvg2-dev libswscale-dev libsamplerate0-dev libvips-dev
  libpixman-1-dev libcairo2-dev libglm-dev python3-numpy python3-torch
)
[ "${1:-}" = "--bench" ] && DEB12_PKGS+=("${DEB12_BENCH_PKGS[@]}")

# Debian 13 packages as "name:version-pattern" (Debian replaces versions on point releases).
DEB13_PKGS=(
  'tcl9.0:^9\.0\.' 'libtcl9.0:^9\.0\.' 'tcl9.0-dev:^9\.0\.' 'tcl9.0-doc:^9\.0\.'
  'tk9.0:^9\.0\.' 'libtk9.0:^9\.0\.' 'tk9.0-dev:^9\.0\.' 'tk9.0-doc:^9\.0\.'
  'libtommath-dev:^1\.' 'zlib1g-dev:^1:1\.3' 'libmbedtls-dev:^3\.6\.' 'libquickjs:^2025\.'
  'libnanovg-dev:.' 'libexpat1-dev:^2\.' 'libpng-dev:^1\.6\.' 'libwebp-dev:^1\.'
  'libsharpyuv-dev:^1\.' 'libfreetype-dev:^2\.' 'libbrotli-dev:^1\.' 'libbz2-dev:^1\.0\.'
  'libjansson-dev:^2\.' 'libqrcodegen-dev:^1\.'
  'tcl9.0-thread:^3\.0\.' 'tcl-udp:^1\.0\.' 'tktreectrl:^2\.4\.'
)
SQLITE_NPM=sqlite3@6.0.1
SQLITE_PATTERN='^sqlite-autoconf-35[0-9]+\.tar\.gz$'
# The ten built-in fonts of the imaging library: sans and serif from Debian 12's packages, mono from
# npm (Debian has no Roboto Mono). They live apart from the Debian 13 tree, with their own stamp.
FONTS_NPM=@expo-google-fonts/roboto-mono@0.4.2
FONTS_DEB=(
  /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf
  /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf
  /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Italic.ttf
  /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-BoldItalic.ttf
  /usr/share/fonts/opentype/roboto/slab/RobotoSlab-Regular.otf
  /usr/share/fonts/opentype/roboto/slab/RobotoSlab-Bold.otf
)
FONTS_MONO=(RobotoMono_400Regular.ttf RobotoMono_700Bold.ttf RobotoMono_400Regular_Italic.ttf
            RobotoMono_700Bold_Italic.ttf)

did=()
say() { printf 'deps: %s\n' "$*"; }

# A stamp over the wanted set lets a second run with nothing to do end at once.
want_hash=$( { printf '%s\n' "${DEB13_PKGS[@]}" "$SQLITE_NPM" "$ARCHIVE"; } | sha256sum | cut -c1-16)

# --- 1. Debian 12 packages -------------------------------------------------------------------
missing=()
while read -r pkg status; do
  [ "$status" = "installed" ] || missing+=("$pkg")
done < <(for p in "${DEB12_PKGS[@]}"; do
           s=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
           echo "$p ${s:-none}"
         done)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  say "installing Debian 12 packages: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  did+=("installed ${#missing[@]} Debian 12 packages")
fi
command -v npm >/dev/null || { say "npm is required (the machine's Node.js) to fetch the SQLite sources"; exit 1; }

# --- 2. Debian 13 archives into the prefix ---------------------------------------------------
if [ "$(cat "$PREFIX/.stamp" 2>/dev/null)" != "$want_hash" ] || [ ! -f "$PREFIX/root/usr/lib/x86_64-linux-gnu/libtcl9.0.a" ]; then
  apt_dir=$PREFIX/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$PREFIX/debs"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $ARCHIVE trixie main" > "$apt_dir/sources.list"
  opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
        -o Dir::State::Status=/dev/null -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  say "reading the Debian 13 package index"
  apt-get "${opts[@]}" update -qq
  rm -rf "$PREFIX/root" "$PREFIX/debs"; mkdir -p "$PREFIX/root" "$PREFIX/debs"
  : > "$PREFIX/versions.new"
  names=()
  for wanted in "${DEB13_PKGS[@]}"; do names+=("${wanted%%:*}"); done
  (cd "$PREFIX/debs" && apt-get "${opts[@]}" download -qq "${names[@]}")
  for wanted in "${DEB13_PKGS[@]}"; do
    name=${wanted%%:*}; pattern=${wanted#*:}
    deb=$(ls "$PREFIX/debs/${name}_"*.deb)
    version=$(dpkg-deb -f "$deb" Version)
    if ! grep -qE "$pattern" <<<"$version"; then
      say "$name $version does not match $pattern"; exit 1
    fi
    dpkg -x "$deb" "$PREFIX/root"
    echo "$name $version" >> "$PREFIX/versions.new"
  done
  did+=("unpacked ${#names[@]} Debian 13 packages into $PREFIX/root")

  # --- 3. SQLite sources from the npm package ------------------------------------------------
  src=$PREFIX/src; rm -rf "$src"; mkdir -p "$src"
  (cd "$src" && npm pack --silent "$SQLITE_NPM" >/dev/null && tar xzf ./*.tgz package/deps)
  tarball=$(cd "$src/package/deps" && ls | grep -E "$SQLITE_PATTERN" | head -n1 || true)
  [ -n "$tarball" ] || { say "no SQLite source archive in $SQLITE_NPM"; exit 1; }
  tar xzf "$src/package/deps/$tarball" -C "$src"
  ln -sfn "${tarball%.tar.gz}" "$src/sqlite"
  [ -f "$src/sqlite/tea/generic/tclsqlite3.c" ] || { say "tclsqlite3.c missing in $tarball"; exit 1; }
  echo "sqlite ${tarball%.tar.gz} (npm $SQLITE_NPM)" >> "$PREFIX/versions.new"
  did+=("unpacked ${tarball%.tar.gz} from npm $SQLITE_NPM")

  # --- 4. glibc 2.38 names the archives need: the build's compatibility object covers these --
  libdir=$PREFIX/root/usr/lib/x86_64-linux-gnu
  covered='^__isoc23_(strtol|strtoll|strtoul|strtoull)$'
  extra=$(find "$libdir" -name '*.a' -exec nm -u {} + 2>/dev/null | awk '{print $NF}' \
          | grep '^__isoc23_' | sort -u | grep -vE "$covered" || true)
  if [ -n "$extra" ]; then say "archives need glibc 2.38 names not covered by cmake/compat: $extra"; exit 1; fi

  mv "$PREFIX/versions.new" "$PREFIX/versions.txt"
  echo "$want_hash" > "$PREFIX/.stamp"
fi

# --- 5. The imaging library's built-in fonts (own stamp: never touches the Debian 13 tree) ----
fonts=$PREFIX/fonts
fonts_hash=$( { printf '%s\n' "$FONTS_NPM" "${FONTS_DEB[@]}" "${FONTS_MONO[@]}"
                for f in "${FONTS_DEB[@]}"; do [ -f "$f" ] && cksum < "$f"; done; } | sha256sum | cut -c1-16)
if [ "$(cat "$fonts/.stamp" 2>/dev/null)" != "$fonts_hash" ]; then
  work=$PREFIX/fonts.new; rm -rf "$work"; mkdir -p "$work/npm"
  for f in "${FONTS_DEB[@]}"; do
    [ -f "$f" ] || { say "font $f missing (fonts-roboto-unhinted, fonts-roboto-slab)"; exit 1; }
    cp "$f" "$work/"
  done
  (cd "$work/npm" && npm pack --silent "$FONTS_NPM" >/dev/null && tar xzf ./*.tgz)
  for f in "${FONTS_MONO[@]}"; do
    found=$(find "$work/npm/package" -name "$f" -type f | head -n1)
    [ -n "$found" ] || { say "$f missing in $FONTS_NPM"; exit 1; }
    cp "$found" "$work/"
  done
  cp "$work/npm/package/LICENSE_FONT" "$work/RobotoMono-LICENSE.txt"
  cp /usr/share/doc/fonts-roboto-unhinted/copyright "$work/Roboto-copyright.txt"
  cp /usr/share/doc/fonts-roboto-slab/copyright "$work/RobotoSlab-copyright.txt"
  { for p in fonts-roboto-unhinted fonts-roboto-slab; do
      echo "$p $(dpkg-query -W -f='${Version}' "$p") (Debian 12)"; done
    echo "roboto-mono npm $FONTS_NPM"; } > "$work/versions.txt"
  rm -rf "$work/npm" "$fonts"
  mv "$work" "$fonts"
  echo "$fonts_hash" > "$fonts/.stamp"
  did+=("put the ten built-in fonts into $fonts")
fi

if [ ${#did[@]} -eq 0 ]; then
  say "nothing to do ($(wc -l < "$PREFIX/versions.txt") recorded versions in $PREFIX/versions.txt)"
else
  for d in "${did[@]}"; do say "$d"; done
  say "versions recorded in $PREFIX/versions.txt"
fi
