#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two programs against
# the installed files only: examples/decode.c with a C compiler through
# pkg-config (shared library), and a C++ program through find_package (static
# library). Each decodes the bundled example; both outputs must equal
# kvaacdec's byte for byte.
#
#   install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
build=$1 src=$2 cc=$3 cxx=$4
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/kvaacdec/kv_aac_dec.h bin/kvaacdec lib/pkgconfig/kvaacdec.pc lib/cmake/kvaacdec/kvaacdecConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
lib=$(dirname "$(find "$prefix" -name 'libkvaacdec.a' | head -1)")
[ -e "$lib/libkvaacdec.a" ] && ls "$lib"/libkvaacdec.so.* >/dev/null || { echo "libraries not installed"; exit 1; }
example=$src/examples/example_lc_44100_s.aac
"$prefix/bin/kvaacdec" decode "$example" -o "$work/reference.pcm"

export PKG_CONFIG_PATH=$lib/pkgconfig
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$src/examples/decode.c" $(pkg-config --cflags --libs kvaacdec) \
  -Wl,-rpath,"$lib" -o "$work/decode_c"
"$work/decode_c" "$example" "$work/c.pcm" 2>/dev/null
cmp "$work/reference.pcm" "$work/c.pcm"
echo "C program (pkg-config, shared library): identical to kvaacdec"

cmake -S "$src/tests/install/cxx_consumer" -B "$work/cxx" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cxx" >/dev/null
"$work/cxx/consumer" "$example" "$work/cxx.pcm"
cmp "$work/reference.pcm" "$work/cxx.pcm"
echo "C++ program (find_package, static library): identical to kvaacdec"
