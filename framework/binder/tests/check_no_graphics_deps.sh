#!/bin/sh
# Checks an executable linked through the binder: no graphics, OpenCL, TensorFlow Lite or zlib
# library among its load-time dependencies, and none of the binder's forwarders exported.
# usage: check_no_graphics_deps.sh EXECUTABLE [LISTS_DIR]
exe=$1
lists=${2:-$(dirname "$0")/../lists}
[ -x "$exe" ] || { echo "not an executable: $exe"; exit 2; }
status=0
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case $lib in
    libX11*|libXft*|libfontconfig*|libXss*|libXrandr*|libXrender*|libXcomposite*|libXfixes*|\
    libXi.so*|libGL*|libEGL*|libGLX*|libOpenGL*|libGLES*|libgbm*|libdrm*|libOpenCL*|libz.so*|\
    libtensorflowlite*)
      echo "load-time dependency on $lib"; status=1 ;;
  esac
done
names=$(mktemp)
trap 'rm -f "$names"' EXIT
sed -e 's/#.*//' "$lists"/*.list | awk '/^names$/ {on=1; next} on && NF {print $1} /^$/ {}' | sort -u > "$names"
[ -s "$names" ] || { echo "no names in $lists"; exit 2; }
exported=$(nm -D --defined-only "$exe" | awk '{print $NF}' | sort -u | comm -12 - "$names")
if [ -n "$exported" ]; then
  echo "forwarders exported:"; echo "$exported"; status=1
fi
[ $status -eq 0 ] && echo "ok: $(echo $needed | wc -w) dependencies, none graphical; no forwarder exported"
exit $status
