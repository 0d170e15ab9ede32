#!/usr/bin/env bash
# The filter as a Windows DLL in a real DirectShow graph, under Wine:
# cross-builds kvaacdec.ax and the graph test program with mingw-w64
# (cmake/toolchains/mingw64.cmake), makes a fresh Wine prefix in the build
# folder, registers the DLL with regsvr32, runs the test program
# (tests/windows/graph_test.cpp) on the bundled example and on every raw
# stream of the conformance corpus (each configuration variant) against
# `kvaacdec decode` of the same stream by the native build, unregisters the
# DLL and checks that it is gone. Prints one line per check and, last,
# "N passed, M failed".
#
#   ./test-windows.sh
#
# Installs mingw-w64 and Wine when missing (scripts/install-deps.sh
# --windows); exits 0 with a "skipped" line when they cannot be installed.
# The corpus streams are skipped (and said so) when the corpus is absent
# (../shared/conformance, or KVAAC_CONFORMANCE_DIR).
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc)

set +e
./scripts/install-deps.sh --windows
deps=$?
set -e
if [ $deps -eq 3 ]; then
  echo "test-windows: skipped: mingw-w64 or Wine cannot be installed"
  exit 0
elif [ $deps -ne 0 ]; then
  exit $deps
fi

start=$(date +%s)
passed=0 failed=0
check() {  # check OK NAME [DETAIL]
  if [ "$1" = 1 ]; then passed=$((passed + 1)); echo "PASS $2"; else failed=$((failed + 1)); echo "FAIL $2${3:+: $3}"; fi
}

dir=build/windows
echo "== cross build ($dir)"
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DKVAAC_TESTS=OFF -DKVAAC_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target kvaacdec_ax kvaac_graph_test
dll=$root/$dir/filters/audio_dec/aac/filter/kvaacdec.ax
exe=$root/$dir/tests/windows/kvaac_graph_test.exe

# Wine sees the host's root as drive Z:.
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

# References: the library path of every raw corpus stream, by the native build.
corpus=${KVAAC_CONFORMANCE_DIR:-$root/../shared/conformance}
list=""
if [ -d "$corpus" ]; then
  echo "== native build (build/release) for the reference decodes"
  ./scripts/install-deps.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j "$jobs" --target kvaacdec
  refs=$root/$dir/refs
  rm -rf "$refs" && mkdir -p "$refs"
  list=$refs/streams.tsv
  : >"$list"
  for set in "$corpus" "$corpus/loud"; do
    [ -f "$set/manifest.tsv" ] || continue
    while IFS=$'\t' read -r id file transport ascs _; do
      [ "$transport" = raw ] || continue
      first=1
      IFS=, read -r -a variants <<<"$ascs"
      for asc in "${variants[@]}"; do
        name=$(basename "$asc" .asc)
        ref=$refs/$name.s16
        if build/release/tools/kvaacdec decode "$set/$file" --asc "$set/$asc" -o "$ref" 2>"$refs/$name.err"; then
          printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$(winpath "$set/$file")" "$(winpath "$set/$asc")" "$(winpath "$ref")" \
            "$first" >>"$list"
        else
          check 0 "reference decode of $name" "kvaacdec failed"
        fi
        first=0
      done
    done < <(tail -n +2 "$set/manifest.tsv")
  done
  echo "test-windows: $(wc -l <"$list") stream variants from $corpus"
else
  echo "test-windows: no conformance corpus at $corpus: the corpus streams are skipped"
fi

# A fresh prefix, no display, no sound, quiet.
export WINEPREFIX=$root/$dir/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv,winepulse.drv,wineoss.drv=d"
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
stop_wine
rm -rf "$WINEPREFIX"
echo "== wineboot ($WINEPREFIX)"
timeout 300 wineboot -i >"$root/$dir/wineboot.log" 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
[ -d "$WINEPREFIX/drive_c/windows/system32" ] && ok=1 || ok=0
check $ok "fresh Wine prefix (wineboot, no display)"

timeout 120 wine regsvr32 /s "$(winpath "$dll")" >"$root/$dir/regsvr32.log" 2>&1 && ok=1 || ok=0
check $ok "regsvr32 registers kvaacdec.ax"

run_tests() {  # the program's lines, its counts added to ours
  local log=$root/$dir/graph_test.log rc=0
  timeout 1200 wine "$exe" "$@" >"$log" 2>"$log.err" || rc=$?
  tr -d '\r' <"$log" | grep -v '^[0-9]* passed, [0-9]* failed$' || true
  local summary
  summary=$(tr -d '\r' <"$log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -1 || true)
  if [ -z "$summary" ]; then
    check 0 "graph test program ($*)" "ended without its summary (exit $rc); see $log.err"
    return
  fi
  passed=$((passed + $(echo "$summary" | cut -d' ' -f1)))
  failed=$((failed + $(echo "$summary" | cut -d' ' -f3)))
  if [ "$rc" -ne 0 ] && [ "$(echo "$summary" | cut -d' ' -f3)" = 0 ]; then check 0 "graph test program exit status" "$rc"; fi
}

echo "== graph tests"
args=(--example "$(winpath "$root/examples/example_lc_44100_s.aac")")
[ -n "$list" ] && args+=(--list "$(winpath "$list")")
run_tests "${args[@]}"

timeout 120 wine regsvr32 /u /s "$(winpath "$dll")" >>"$root/$dir/regsvr32.log" 2>&1 && ok=1 || ok=0
check $ok "regsvr32 /u unregisters kvaacdec.ax"
run_tests --unregistered
stop_wine

echo "test-windows: $(( $(date +%s) - start )) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
