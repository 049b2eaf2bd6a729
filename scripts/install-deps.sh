#!/bin/sh
# Installs the Debian packages that plexa needs and this machine lacks.
#   install-deps.sh          to build and run the viewer
#   install-deps.sh --test   also what the tests need (X server, GL tracing, fuzzing,
#                            a fresh Debian root, the package and its checks)
#   install-deps.sh --package  also what cpack -G DEB needs
#   install-deps.sh --bench  also the libraries the benchmark compares with
set -eu

packages="cmake make g++ pkg-config freeglut3-dev libglu1-mesa-dev libgl-dev libgl1-mesa-dri libjpeg-dev libpng-dev zlib1g-dev"
for arg in "$@"; do
  case "$arg" in
    --test) packages="$packages libgtest-dev python3 xvfb xauth x11-utils xdotool apitrace imagemagick clang libclang-rt-14-dev valgrind debootstrap dpkg-dev file desktop-file-utils groff-base man-db clang-format git" ;;
    --package) packages="$packages dpkg-dev file" ;;
    --bench) packages="$packages libbenchmark-dev libtinyobjloader-dev libassimp-dev python3 xvfb xauth x11-utils xdotool" ;;
    *) echo "install-deps.sh: unknown option $arg (use --test, --package or --bench)" >&2; exit 2 ;;
  esac
done

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    case " $missing " in *" $p "*) ;; *) missing="$missing $p" ;; esac
  fi
done

if [ -z "$missing" ]; then
  echo "install-deps.sh: all needed packages are installed"
  exit 0
fi

echo "install-deps.sh: installing:$missing"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
echo "install-deps.sh: installed:$missing"
