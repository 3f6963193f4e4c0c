# Shared by the entry scripts: where the builds live and how a build directory is configured.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${QORN_BUILD:-$ROOT/build}
JOBS=${QORN_JOBS:-$(nproc)}
export QORN_DEPS=${QORN_DEPS:-$BUILD/deps}

# configure <dir> [cmake options...]: configures once, then only rebuilds.
configure() {
  local dir=$1; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -DQORN_DEPS_PREFIX="$QORN_DEPS" "$@" >/dev/null
  fi
}
