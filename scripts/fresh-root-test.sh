#!/bin/bash
# A new user's first run, on a machine that has nothing installed: in a fresh
# Debian 12 minbase root, clone the project, run the README's first command
# exactly as written with an X server of the host, check that the window shows
# the sample and that q ends it with status 0. Then run the README's install
# and package commands as written there, as root, and again in a fresh clone
# as a user who may use sudo; install that package with apt-get into a second
# fresh root that has no build packages, and run the installed plexa the same
# way, on the sample and on a gzip copy of it. Last, in a third fresh root
# with nothing but a clone, run the README's second command as written: it
# installs what the tests need, builds twice and passes every test.
#
#   scripts/fresh-root-test.sh [REPO [REV]]
#     REPO  the git repository to clone (default: the one holding this script)
#     REV   the commit to test (default: REPO's HEAD; uncommitted work is not seen)
#
# Runs as root, with what `install-deps.sh --test` installs (debootstrap, Xvfb,
# xdotool, ImageMagick). The minbase packages are kept in a tarball under
# $PLEXA_CACHE (default /var/cache/plexa), remade when older than 30 days; the
# host's /var/cache/apt/archives is shared with both roots. Screenshots and
# logs go to $PLEXA_FRESH_OUT (default /tmp/plexa-fresh-root). Exits 0 with
# "SKIPPED" only when the Debian mirror ($PLEXA_MIRROR) cannot be reached.
# shellcheck disable=SC2016  # the single-quoted scripts expand in the root
set -euo pipefail
# shellcheck source=scripts/start-xvfb.sh
source "$(cd "$(dirname "$0")" && pwd)/start-xvfb.sh"

here=$(cd "$(dirname "$0")/.." && pwd)
repo=$(cd "${1:-$here}" && pwd)
rev=$(git -C "$repo" rev-parse --verify "${2:-HEAD}^{commit}")
mirror=${PLEXA_MIRROR:-http://deb.debian.org/debian}
cache=${PLEXA_CACHE:-/var/cache/plexa}
out=${PLEXA_FRESH_OUT:-/tmp/plexa-fresh-root}
arch=$(dpkg --print-architecture)
tarball=$cache/bookworm-minbase-$arch.tgz
window_timeout=${PLEXA_WINDOW_TIMEOUT:-1200}   # the first command installs and builds

say() { echo "fresh-root: $*"; }
fail() { echo "fresh-root: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "must run as root (debootstrap, chroot, mounts)"
for tool in debootstrap chroot Xvfb xdotool import convert git mountpoint findmnt; do
  command -v "$tool" >/dev/null || fail "$tool is missing (sh scripts/install-deps.sh --test)"
done

# The mirror: a Release file that answers, or a clear skip.
if ! timeout 30 bash -c '
    url=$1/dists/bookworm/Release
    if command -v python3 >/dev/null; then
      python3 -c "import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=20).read(1)" "$url"
    else
      host=${1#*://}; host=${host%%/*}; exec 3<>"/dev/tcp/$host/80"
    fi' _ "$mirror" 2>/dev/null; then
  say "SKIPPED: the Debian mirror $mirror cannot be reached"
  exit 0
fi

mkdir -p "$cache" "$out"
rm -f "$out"/*.png "$out"/*.log
work=$(mktemp -d "${TMPDIR:-/var/tmp}/plexa-fresh-root.XXXXXX")
xvfb_pid=""
app_pid=""
bg_pid=""

# Processes left in a root (the viewer of a failed run) are ended first, then
# everything mounted under it, deepest first; a root is deleted only when
# nothing is mounted in it any more.
kill_in_root() {
  local root=$1 p r found=1
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    case $r in "$root" | "$root"/*) kill -KILL "${p#/proc/}" 2>/dev/null && found=0 ;; esac
  done
  return $found
}
unmount_root() {
  local root=$1 m
  [ -d "$root" ] || return 0
  # Until none is left (a killed process takes a moment to go), 5 s at most.
  for _ in $(seq 1 50); do
    kill_in_root "$root" || break
    sleep 0.1
  done
  for m in $(findmnt -rn -o TARGET | grep -F "$root/" | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
  if findmnt -rn -o TARGET | grep -qF "$root/"; then
    echo "fresh-root: still mounted under $root, left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}
cleanup() {
  local status=$?
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$bg_pid" ] && kill "$bg_pid" 2>/dev/null && wait "$bg_pid" 2>/dev/null
  for root in "$work"/root*; do unmount_root "$root"; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rmdir "$work" 2>/dev/null || echo "fresh-root: $work left behind" >&2
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Long steps run in the background and are waited for, so that an interrupt
# ends them and cleans up at once rather than after them.
bg_wait() {
  local status=0
  "$@" &
  bg_pid=$!
  wait "$bg_pid" || status=$?
  bg_pid=""
  return $status
}

# The minbase packages, downloaded once.
if [ ! -s "$tarball" ] || [ -n "$(find "$tarball" -mtime +30)" ]; then
  say "downloading the minbase packages into $tarball"
  rm -rf "$work/make"
  bg_wait debootstrap --variant=minbase --make-tarball="$work/minbase.tgz" bookworm "$work/make" "$mirror" \
    >"$out/make-tarball.log" 2>&1 || { tail -20 "$out/make-tarball.log" >&2; fail "debootstrap --make-tarball"; }
  mv "$work/minbase.tgz" "$tarball"
  rm -rf "$work/make"
fi

# A fresh root from the tarball, with /proc, /dev, the socket of this run's
# X server and the host's apt archive mounted; /proc and /dev are slaves so
# that unmounting them here never reaches the host's. Only the one socket
# file is bound, never the host's socket folder: nothing in the root can
# then remove or take the sockets of the host's other servers.
make_root() {
  local root=$1 socket=/tmp/.X11-unix/X${display#:}
  bg_wait debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$root" "$mirror" \
    >"$out/$(basename "$root").log" 2>&1 ||
    { tail -20 "$out/$(basename "$root").log" >&2; fail "debootstrap into $root"; }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
  mkdir -p "$root/tmp/.X11-unix"
  chmod 1777 "$root/tmp/.X11-unix"
  touch "$root$socket"
  mount --bind "$socket" "$root$socket"
  mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
}
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive DISPLAY="$display" "$@"
}

# An X server of the host, shared with the roots through its socket file.
start_xvfb 150 199 "$out/xvfb.log" || true
[ -n "$display" ] || fail "Xvfb did not start: $(cat "$out/xvfb.log")"
say "Xvfb on $display"

# Waits for the viewer's window while the process that opens it runs; sets
# wid to the window's id.
wait_window() {
  local pid=$1 timeout=$2 log=$3 start=$SECONDS
  while :; do
    wid=$(DISPLAY=$display xdotool search --name '^plexa$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -30 "$log" >&2
      fail "the command ended before a window opened (log $log)"
    fi
    if [ $((SECONDS - start)) -ge "$timeout" ]; then
      tail -30 "$log" >&2
      fail "no window after ${timeout}s (log $log)"
    fi
    sleep 1
  done
}

# The window shows the sample: a tenth of its pixels or more are of strong
# colour (saturation above 40 %), where the white background, grey and the
# thin axes of an empty scene stay far below. Retried while the first frames
# come in.
check_picture() {
  local wid=$1 name=$2 shot=$out/$2.png tries=0 coloured
  while :; do
    sleep 1
    if DISPLAY=$display import -window "$wid" "$shot" 2>>"$out/import.log"; then
      coloured=$(convert "$shot" -colorspace HSL -channel G -separate +channel \
                 -threshold 40% -format '%[fx:mean]' info:)
      if awk -v c="$coloured" 'BEGIN { exit !(c >= 0.10) }'; then
        say "$name: $coloured of the window is coloured ($shot)"
        return 0
      fi
    fi
    tries=$((tries + 1))
    [ $tries -lt 15 ] || fail "$name: the window shows no model (coloured ${coloured:-none}, $shot)"
  done
}

# Ends the viewer with q and checks its status.
quit_with_q() {
  local wid=$1 name=$2 status=0
  DISPLAY=$display xdotool windowfocus --sync "$wid" key q
  for _ in $(seq 1 30); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "$name: still running 30 s after q"
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" = 0 ] || fail "$name: exit status $status after q, expected 0"
  say "$name: q ended it with status 0"
}

# Installs git in a root and clones the repository at rev into /root/plexa,
# from its git folder (which a worktree's .git only points to) bound there.
clone_into() {
  local root=$1 log=$out/clone-${1##*/}.log
  mkdir -p "$root/src"
  mount --bind -o ro "$(git -C "$repo" rev-parse --path-format=absolute --git-common-dir)" "$root/src"
  bg_wait in_root "$root" sh -c "apt-get update -q && apt-get install -y -q git &&
    git config --global --add safe.directory '*' &&
    git clone -q file:///src /root/plexa && git -C /root/plexa checkout -q $rev" >"$log" 2>&1 ||
    { tail -20 "$log" >&2; fail "cloning $repo at $rev into $root"; }
}

# --- The first root: the README's first command, as a new user runs it.
root1=$work/root1
say "making the first root"
make_root "$root1"
clone_into "$root1"
say "cloned $repo at $(git -C "$repo" log -1 --format='%h %s' "$rev")"

cmd=$(awk '/^```sh$/ { f = 1; next } f && /^```$/ { exit } f' "$root1/root/plexa/README.md" | sed -n 1p)
[ -n "$cmd" ] || fail "no first command in the README"
say "+ $cmd"
start=$SECONDS
in_root "$root1" bash -c "cd /root/plexa && $cmd" >"$out/first-command.log" 2>&1 </dev/null &
app_pid=$!
wait_window "$app_pid" "$window_timeout" "$out/first-command.log"
say "the window opened $((SECONDS - start)) s after the command started"
check_picture "$wid" first-command
quit_with_q "$wid" "the first command"

# --- The README's install and package commands, as root and as a user.
# Each is the line after the first and the second "```sh" under
# "## Installing".
readme_command() {
  awk -v n="$1" '/^## Installing/ { s = 1; next } s && /^```sh$/ && ++k == n { getline; print; exit }' \
    "$root1/root/plexa/README.md"
}
install_cmd=$(readme_command 1)
package_cmd=$(readme_command 2)
if [ -z "$install_cmd" ] || [ -z "$package_cmd" ]; then fail "no install or package command in the README"; fi

# Runs a README command in a clone of the first root: as root in /root/plexa,
# or as user in ~user/plexa.
run_as() {
  local label=$1 user=$2 cmd=$3 log=$out/$1.log
  say "$label: + $cmd"
  if [ "$user" = root ]; then
    bg_wait in_root "$root1" bash -c "cd /root/plexa && $cmd" >"$log" 2>&1 </dev/null ||
      { tail -30 "$log" >&2; fail "$label (log $log)"; }
  else
    bg_wait in_root "$root1" runuser -u "$user" -- env HOME="/home/$user" USER="$user" LOGNAME="$user" \
      bash -c "cd ~/plexa && $cmd" >"$log" 2>&1 </dev/null ||
      { tail -30 "$log" >&2; fail "$label (log $log)"; }
  fi
}

installed_files="/usr/bin/plexa /usr/share/plexa/test.obj /usr/share/man/man1/plexa.1 /usr/share/applications/plexa.desktop"
# What the install command put in place: the files, owned by root, and a
# viewer that runs.
check_install() {
  local label=$1 f got
  for f in $installed_files; do
    [ -e "$root1$f" ] || fail "$label: $f was not installed"
    [ "$(stat -c %u "$root1$f")" = 0 ] || fail "$label: $f is not root's"
  done
  got=$(in_root "$root1" timeout 20 /usr/bin/plexa --version 2>&1) || fail "$label: plexa --version: $got"
  say "$label: installed; $got"
}
# What the package command made and installed, with zlib among its
# dependencies (gzip models).
check_package() {
  local label=$1 dir=$2 debs depends
  debs=("$root1$dir"/build-deb/plexa_*.deb)
  [ -f "${debs[0]}" ] || fail "$label: cpack made no plexa_*.deb"
  in_root "$root1" dpkg-query -W -f='${Status}' plexa 2>/dev/null | grep -q "install ok installed" ||
    fail "$label: the package is not installed"
  depends=$(dpkg-deb -f "${debs[0]}" Depends)
  case "$depends" in *zlib1g*) ;; *) fail "$label: the package does not depend on zlib1g: $depends" ;; esac
  deb_path=${debs[0]}
  say "$label: made and installed $(basename "$deb_path"); Depends: $depends"
}

run_as install-as-root root "$install_cmd"
check_install install-as-root
run_as package-as-root root "$package_cmd"
check_package package-as-root /root/plexa

# A user who may use sudo, in a fresh clone; what the root installed goes
# first, and so does a package that the package command's dependency script
# must install again, through sudo.
bg_wait in_root "$root1" bash -c "apt-get install -y -q sudo && useradd -m -s /bin/bash builder &&
  echo 'builder ALL=(ALL) NOPASSWD: ALL' >/etc/sudoers.d/builder && chmod 440 /etc/sudoers.d/builder &&
  apt-get purge -y -q plexa file &&
  git clone -q file:///src /home/builder/plexa && git -C /home/builder/plexa checkout -q $rev &&
  chown -R builder:builder /home/builder/plexa" >"$out/user.log" 2>&1 </dev/null ||
  { tail -20 "$out/user.log" >&2; fail "making the user with sudo"; }
for f in $installed_files; do
  [ ! -e "$root1$f" ] || fail "$f is still there after purging the package"
done
run_as install-as-user builder "$install_cmd"
check_install install-as-user
run_as package-as-user builder "$package_cmd"
check_package package-as-user /home/builder/plexa
deb=$(basename "$deb_path")

# --- The second root: nothing but minbase and the package.
root2=$work/root2
say "making the second root"
make_root "$root2"
cp "$deb_path" "$root2/tmp/"
unmount_root "$root1"
for p in g++ gcc cmake make libjpeg-dev freeglut3-dev; do
  if in_root "$root2" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    fail "$p is in the second root before the package"
  fi
done
bg_wait in_root "$root2" sh -c "apt-get update -q && cd /tmp && apt-get install -y -q ./$deb" >"$out/install.log" 2>&1 ||
  { tail -30 "$out/install.log" >&2; fail "apt-get install ./$deb"; }
say "installed $deb with apt-get"
for f in /usr/bin/plexa /usr/share/plexa/test.obj /usr/share/man/man1/plexa.1 /usr/share/applications/plexa.desktop; do
  [ -e "$root2$f" ] || fail "the package did not install $f"
done

in_root "$root2" sh -c 'cd /tmp && plexa /usr/share/plexa/test.obj' >"$out/installed.log" 2>&1 </dev/null &
app_pid=$!
wait_window "$app_pid" 60 "$out/installed.log"
check_picture "$wid" installed
quit_with_q "$wid" "the installed plexa"

# A gzip copy of the sample beside its library and textures.
in_root "$root2" sh -c 'mkdir /tmp/packed && cp /usr/share/plexa/* /tmp/packed/ && gzip /tmp/packed/test.obj' ||
  fail "packing the sample"
in_root "$root2" sh -c 'cd /tmp && plexa /tmp/packed/test.obj.gz' >"$out/installed-gzip.log" 2>&1 </dev/null &
app_pid=$!
wait_window "$app_pid" 60 "$out/installed-gzip.log"
check_picture "$wid" installed-gzip
quit_with_q "$wid" "the installed plexa on a gzip model"

version=$(git -C "$repo" show "$rev:CMakeLists.txt" | sed -n 's/^project(plexa VERSION \([0-9.]*\).*/\1/p')
got=$(in_root "$root2" timeout 20 plexa --version 2>&1) || fail "plexa --version: status $?: $got"
[ "$got" = "plexa $version" ] || fail "plexa --version printed '$got', expected 'plexa $version'"
say "plexa --version: $got"
unmount_root "$root2"

# --- The third root: the README's second command, the tests, from a clone.
root3=$work/root3
say "making the third root"
make_root "$root3"
clone_into "$root3"
cmd=$(awk '/^```sh$/ { f = 1; next } f && /^```$/ { exit } f' "$root3/root/plexa/README.md" | sed -n 2p)
[ -n "$cmd" ] || fail "no second command in the README"
say "+ $cmd"
start=$SECONDS
# Without the host's DISPLAY: the tests start X servers of their own.
bg_wait chroot "$root3" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  bash -c "cd /root/plexa && $cmd" >"$out/second-command.log" 2>&1 </dev/null ||
  { tail -40 "$out/second-command.log" >&2; fail "the README's second command (log $out/second-command.log)"; }
summaries=$(grep -c '^100% tests passed' "$out/second-command.log" || true)
[ "$summaries" = 2 ] || fail "the README's second command: $summaries of 2 test runs all passed"
say "the second command passed both test runs in $((SECONDS - start)) s: $(grep 'tests passed' "$out/second-command.log" | tr '\n' ' ')"
say "PASSED in $SECONDS s"
