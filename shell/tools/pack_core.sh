#!/bin/sh
# Packs the core archive that qorn carries in its read-only data: Qorn's own script library under
# qorn2.0.1/, Tcl's under tcl<patchlevel>/ and Tk's under tk<patchlevel>/.
# The loadable Tcl 9 extensions that exist only as shared objects (Thread, udp, treectrl) come
# along with their own pkgIndex.tcl, at the top of the archive where Tcl's package search finds them.
# Usage: pack_core.sh <output.zip> <qorn library> <tcl library> <tcl patchlevel> <tk library>
#                     <tk patchlevel> <extension dir> <extension> ...
set -eu
out=$1 qorn=$2 tcl=$3 tclpl=$4 tk=$5 tkpl=$6 extdir=$7
shift 7
stage=$(mktemp -d "${out}.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -R "$qorn" "$stage/qorn2.0.1"
cp -R "$tcl" "$stage/tcl$tclpl"
# Build-time files of Tcl's installation are of no use inside the executable.
rm -f "$stage/tcl$tclpl/tclConfig.sh" "$stage/tcl$tclpl/tclooConfig.sh" "$stage/tcl$tclpl/tclAppInit.c"
# Debian's module loader names the system's own directories; inside the executable the modules
# come from the packed library only.
tm="$stage/tcl$tclpl/tm.tcl"
sed -i -e 's|^\( *variable paths\) {/usr/lib/tcl9.0/tcl9}|\1 {}|' \
       -e 's|^if {!\[interp issafe\]} { ::tcl::tm::roots \[list /usr/lib/tcltk /usr/share/tcltk\] }$|if {![interp issafe]} { ::tcl::tm::path add [file normalize [file join [info library] tcl9]] }|' "$tm"
if grep -q '/usr/' "$tm"; then echo "pack_core.sh: $tm still names /usr paths" >&2; exit 1; fi
cp -R "$tk" "$stage/tk$tkpl"
for ext in "$@"; do
  cp -R "$extdir/$ext" "$stage/$ext"
  # Only the Tcl 9 builds (libtcl9*.so) can load into this Tcl.
  find "$stage/$ext" -name '*.so' ! -name 'libtcl9*' -delete
done
# Fixed times and sorted names make the archive the same on every build.
find "$stage" -exec touch -h -d '2000-01-01 00:00:00' {} +
rm -f "$out.tmp"
(cd "$stage" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | zip -q -X -9 -@ "$out.tmp")
mv "$out.tmp" "$out"
