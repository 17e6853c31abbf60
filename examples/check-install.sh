#!/usr/bin/env bash
# Installs a build into a clean temporary prefix and builds and runs the example against it, once
# through find_package(KRVID10N) and once through pkg-config.
#   check-install.sh BUILD_DIR CXX CC "C_FLAGS" "LINKER_FLAGS"
set -euo pipefail
build="$1" cxx="$2" cc="$3" cflags="${4:-}" ldflags="${5:-}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/krvid10n-install-XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in lib/libkrvid10n.so.1 lib/libkrhost.so.1 lib/libkrkrn10n.so.1 lib/libkrdis10n.so.1 \
         include/krvid10n.h include/krkrn10n.h include/host/types.h bin/kmm \
         lib/cmake/KRVID10N/KRVID10NConfig.cmake lib/pkgconfig/krvid10n.pc; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# Nothing from the build tree may be needed: no RPATH into it, only $ORIGIN.
for f in "$prefix/bin/kmm" "$prefix"/lib/lib*.so.1; do
  runpath="$(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')"
  case "$f" in
    */bin/kmm) want='$ORIGIN/../lib' ;;
    *) want='$ORIGIN' ;;
  esac
  [ "$runpath" = "$want" ] || { echo "$f: RPATH '$runpath', expected '$want'"; exit 1; }
done
soname="$(readelf -d "$prefix/lib/libkrvid10n.so.1" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
[ "$soname" = "libkrvid10n.so.1" ] || { echo "soname '$soname'"; exit 1; }

# The installed kmm makes the movie, so it runs from the prefix alone.
env -u LD_LIBRARY_PATH "$prefix/bin/kmm" make "$work/movie.avi" 8

# 1. find_package
cmake -S "$here" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
      -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log"
cmake --build "$work/cmake-build" >"$work/build.log"
"$work/cmake-build/play_and_grab" "$work/movie.avi" "$work/cmake.bmp"

# 2. pkg-config
flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs krvid10n)"
# shellcheck disable=SC2086
"$cc" $cflags "$here/play_and_grab.c" -o "$work/pkg-play_and_grab" $flags $ldflags \
      -Wl,-rpath,"$prefix/lib"
"$work/pkg-play_and_grab" "$work/movie.avi" "$work/pkg.bmp"

# Both grabbed the same middle frame (frame 4 of 8) as a real BMP.
cmp "$work/cmake.bmp" "$work/pkg.bmp"
[ "$(head -c 2 "$work/cmake.bmp")" = "BM" ] || { echo "not a BMP file"; exit 1; }
echo "installed package used through find_package and pkg-config"
