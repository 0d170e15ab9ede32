#!/usr/bin/env bash
# Installs the build and test tools the project needs when they are missing
# (Debian packages). Does nothing when everything is present.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
python3 -c "import mpmath" 2>/dev/null || need+=(python3-mpmath)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# kvaacdec reads containers through libavformat (found with pkg-config).
command -v pkg-config >/dev/null || need+=(pkg-config)
pkg-config --exists libavformat 2>/dev/null || need+=(libavformat-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi

# ./test-windows.sh passes --windows: also the mingw-w64 cross compiler and
# Wine (64-bit). Exits 3, after saying what is missing, when they cannot be
# installed.
if [ "${1:-}" = "--windows" ]; then
  win=()
  command -v x86_64-w64-mingw32-g++ >/dev/null || win+=(g++-mingw-w64-x86-64)
  { command -v wine >/dev/null && [ -x /usr/lib/wine/wine64 ]; } || win+=(wine wine64)
  if [ ${#win[@]} -gt 0 ]; then
    echo "installing: ${win[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo -n"
    if ! { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${win[@]}"; } >/dev/null 2>&1; then
      echo "cannot install: ${win[*]}"
      exit 3
    fi
  fi
fi
