#!/usr/bin/env bash
# Builds and runs the suite on Debian 12.
#   ./build.sh start   install what is missing (with what Help needs), build, and start Quarvex
#   ./build.sh test    install what is missing, build, run the tests; then again with sanitizers
#   ./build.sh bench   build and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake ninja-build pkg-config locales-all
          libcfitsio-dev libcfitsio-bin libtiff-dev libraw-dev libfftw3-dev
          qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev fp-utils tzdata
          xvfb openbox)
# What Help needs to show the help file: the desktop's opener and a CHM viewer.
HELP_PACKAGES=(xdg-utils xchm)

install_missing() {  # packages...
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}

run_tests() {  # dir
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$1" --output-on-failure -j "$(jobs)"
}

case "${1:-}" in
  start)
    install_missing "${PACKAGES[@]}" "${HELP_PACKAGES[@]}"
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec ./build/analysis/quarvex
    ;;
  test)
    install_missing "${PACKAGES[@]}"
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_tests build
    echo "== again with AddressSanitizer and UndefinedBehaviorSanitizer =="
    configure_and_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQRVX_SANITIZE=ON -DQRVX_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-sanitize
    ;;
  bench)
    install_missing "${PACKAGES[@]}"
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ./build/bench/qrvx_bench "${@:2}"
    ;;
  *)
    sed -n '2,5p' "$0"
    exit 2
    ;;
esac
