#!/usr/bin/env bash
# The release packages: built in a minbase chroot of the oldest Debian suite
# the archive still serves, with that suite's g++, CMake and cross compilers,
# so that they run on every system with its C library or a newer one; the
# test suite run there once, natively; then each package installed with
# `apt install ./FILE` in minbase chroots of the oldest suite and of the
# newest, arm64 and armhf through qemu-user-static, and run on the sample, a
# ZIP and a gzip of it, and its manual page shown. The extracts must be the
# same bytes everywhere, and no binary may ask for a C library above its
# package's Depends line.
#
# Usage: .ci/release.sh [OUTDIR]   (as root; default OUTDIR: dist)
# Needs debootstrap, qemu-user-static, curl, binutils and dpkg-dev on the
# machine (.ci/run installs them) and the Debian archive over the network.
# Everything is made under build-release/ in the tree, mounts and binfmt
# entries included, and all of it is taken away again at the end, however
# the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
out=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)
mirror=${SEGRAKER_MIRROR:-http://deb.debian.org/debian}
jobs=$(nproc)
# debootstrap and the mount table want a path without blanks.
if [[ $tree =~ [[:space:]] ]]; then
  work=$(mktemp -d /var/tmp/segraker-release.XXXXXX)
else
  work=$tree/build-release
fi
start=$SECONDS

say() { echo "release: $*"; }
stamp() { say "$1 ($((SECONDS - start)) s)"; }

# --- Cleaning up -----------------------------------------------------------
# Every mount under the work folder, deepest first; then the folder, never
# crossing into a mount that could not be undone (a bind of /dev!).
unmountall() {
  local m
  for m in $(awk -v w="${1:-$work/}" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
}
binfmtnames=()
mountedbinfmt=
children=()
cleanup() {
  local status=$? pid name
  trap - EXIT INT TERM
  for pid in "${children[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  unmountall
  if [ -d "$work" ]; then
    if awk -v w="$work/" 'index($2, w) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
      say "a mount under $work could not be undone: left in place" >&2
      status=1
    else
      rm -rf --one-file-system "$work"
    fi
  fi
  for name in "${binfmtnames[@]}"; do
    [ -e "/proc/sys/fs/binfmt_misc/$name" ] && echo -1 >"/proc/sys/fs/binfmt_misc/$name"
  done
  [ -n "$mountedbinfmt" ] && umount /proc/sys/fs/binfmt_misc
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Each job in the background in a process group of its own, which the
# clean-up can end whole (debootstrap and all it started).
set -m

# A run that was killed may have left its folder, mounts and all.
unmountall
rm -rf --one-file-system "$work"
mkdir -p "$work/cache" "$work/logs" "$work/debs" "$work/results"

# --- The suites ------------------------------------------------------------
# The oldest that the archive serves, from Debian 11 on; when it is gone the
# next one takes its place, and the packages' floor rises with its C library.
served() { curl -fsIL --max-time 30 "$mirror/dists/$1/InRelease" >/dev/null; }
oldest=
for suite in bullseye bookworm trixie; do
  if served "$suite"; then oldest=$suite; break; fi
  say "WARNING: Debian '$suite' is no longer served by $mirror: the packages are built on the next suite, and need its newer C library"
done
[ -n "$oldest" ] || { say "no Debian suite is served by $mirror" >&2; exit 1; }
newest=trixie
served "$newest" || { say "Debian '$newest' is not served by $mirror" >&2; exit 1; }
suites=$oldest
[ "$newest" != "$oldest" ] && suites="$oldest $newest"
say "building on Debian $oldest; installing on $suites"

# --- Foreign CPUs ----------------------------------------------------------
# A chroot of another CPU runs its programs through qemu-user-static, which
# the kernel starts for them by binfmt_misc. The entries are this script's
# own, opened at once (flag F), so that they work inside a chroot, and they
# come before any the machine has.
# Without binfmt_misc (a container not allowed to mount or write it) apt
# and dpkg cannot work in those chroots at all: the script stops, saying so.
nobinfmt() { say "binfmt_misc cannot be used here ($1): the arm64 and armhf chroots cannot run" >&2; exit 1; }
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || nobinfmt "it does not mount"
  mountedbinfmt=yes
fi
registerbinfmt() {
  local name=segraker-$1 qemu=/usr/bin/qemu-$1-static magic=$2 mask=$3
  [ -x "$qemu" ] || { say "$qemu missing: install qemu-user-static" >&2; exit 1; }
  [ -e "/proc/sys/fs/binfmt_misc/$name" ] && echo -1 >"/proc/sys/fs/binfmt_misc/$name"
  echo ":$name:M::$magic:$mask:$qemu:F" >/proc/sys/fs/binfmt_misc/register 2>/dev/null ||
    nobinfmt "it takes no new entry"
  binfmtnames+=("$name")
}
registerbinfmt aarch64 '\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00' \
  '\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
registerbinfmt arm '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00' \
  '\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# --- Chroots ---------------------------------------------------------------
# Each suite and CPU debootstrapped once into the cache, all at once; each
# stage works on a copy, so the next one finds it as debootstrap left it.
# A package that fails to download (it happens, now and then, on a busy
# mirror) ends debootstrap: it is tried again, with what it had downloaded.
strap() {
  local suite=$1 arch=$2 t0=$SECONDS try root=$work/cache/$1-$2 log=$work/logs/debootstrap-$1-$2.log
  mkdir -p "$work/downloads/$suite-$arch"
  for try in 1 2 3; do
    if debootstrap --variant=minbase --arch="$arch" --cache-dir="$work/downloads/$suite-$arch" \
        "$suite" "$root" "$mirror" >"$log" 2>&1; then
      echo "debootstrap $suite $arch: $((SECONDS - t0)) s ($try tries)" >"$work/logs/time-$suite-$arch"
      return 0
    fi
    say "debootstrap $suite $arch failed (try $try): $(grep -E '^[EW]: ' "$log" | tail -n 1)" >&2
    unmountall "$root/"
    rm -rf --one-file-system "$root"
  done
  tail -n 30 "$log" >&2
  return 1
}
# The build machine's suite is waited for alone: the build starts on it
# while the others are still being made.
straps=()
for suite in $suites; do
  for arch in amd64 arm64 armhf; do
    [ "$suite-$arch" = "$oldest-amd64" ] && continue
    strap "$suite" "$arch" &
    straps+=($!)
    children+=($!)
  done
done
# (Waited for, not run in the foreground, so that a signal ends the script
# at once.)
strap "$oldest" amd64 &
children+=($!)
wait $!
stamp "debootstrap $oldest amd64 done"

# Enters a chroot with /proc and /dev, runs a shell command there, and
# leaves it again.
inroot() {
  local root=$1
  shift
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  local status=0
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive sh -ec "$*" || status=$?
  umount "$root/dev" "$root/proc"
  return "$status"
}
copyroot() { cp -a "$work/cache/$1" "$work/$2"; cp --remove-destination /etc/resolv.conf "$work/$2/etc/resolv.conf"; }

# --- The build -------------------------------------------------------------
# The tree as committed and as changed, without build folders; the shared
# fixtures (read by a few tests) seen read-only beside it, as in a checkout.
copyroot "$oldest-amd64" buildroot
broot=$work/buildroot
# The ARM C libraries as packages of their CPUs as well: dpkg-shlibdeps
# takes a package's Depends from the package that holds a library (those of
# the cross compilers are no such package).
inroot "$broot" "dpkg --add-architecture arm64 && dpkg --add-architecture armhf
  apt-get update -qq -o Acquire::Retries=3 && apt-get install -y -qq --no-install-recommends -o Acquire::Retries=3 \
  g++ cmake make libgtest-dev libarchive-dev zlib1g-dev libsqlite3-dev rapidjson-dev dpkg-dev file gzip groff-base \
  zip p7zip-full xz-utils bzip2 zstd lzop libarchive-tools \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf libc6:arm64 libc6:armhf >/dev/null 2>&1"
stamp "build packages installed"
mkdir -p "$broot/src/segraker" "$broot/src/shared"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$broot/src/segraker"
if [ -d ../shared ]; then
  mount --bind ../shared "$broot/src/shared"
  mount -o remount,bind,ro "$broot/src/shared"
fi
inroot "$broot" "g++ --version | head -n 1; cmake --version | head -n 1"
# CMake 3.18's ctest has no --test-dir: it runs in the build folder, and a
# run that found no test fails here.
inroot "$broot" "cd /src/segraker
  cmake -S . -B /build/amd64 -DSEGRAKER_WERROR=ON >/dev/null
  cmake --build /build/amd64 -j$jobs >/dev/null
  cd /build/amd64
  ctest -j$jobs --output-on-failure >ctest.log 2>&1 || { cat ctest.log; exit 1; }
  grep -q 'tests passed' ctest.log && ! grep -q 'No tests were found' ctest.log || { cat ctest.log; exit 1; }
  grep -E 'tests passed|Total Test time' ctest.log
  cpack -G DEB >/dev/null"
stamp "amd64 built and tested"
# (GCC's notes that 32-bit ARM passes some arguments otherwise than
# GCC 6 did concern code built by both; all of it is built by one.)
for target in aarch64-linux-gnu arm-linux-gnueabihf; do
  inroot "$broot" "cd /src/segraker
    cmake -S . -B /build/$target -DCMAKE_TOOLCHAIN_FILE=cmake/$target.cmake -DBUILD_TESTING=OFF -DSEGRAKER_WERROR=ON \
      -DCMAKE_CXX_FLAGS=-Wno-psabi >/dev/null
    cmake --build /build/$target -j$jobs >/dev/null
    cd /build/$target && cpack -G DEB >/dev/null"
done
stamp "arm64 and armhf built"
cp "$broot"/build/*/segraker_*.deb "$work/debs/"
[ -d ../shared ] && umount "$broot/src/shared"
rm -rf --one-file-system "$broot"

# --- What the packages say -------------------------------------------------
# Depends must name the C library, and no symbol of the binary may need a
# newer one; Recommends the archive library under both its names.
version() { printf '%s\n' "$@" | sort -V | tail -n 1; }
for deb in "$work"/debs/*.deb; do
  name=$(basename "$deb")
  depends=$(dpkg-deb -f "$deb" Depends)
  recommends=$(dpkg-deb -f "$deb" Recommends)
  say "$name: Depends: $depends; Recommends: $recommends"
  floor=$(sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p' <<<"$depends")
  [ -n "$floor" ] || { say "$name: Depends names no libc6 version" >&2; exit 1; }
  [ "$recommends" = "libarchive13 | libarchive13t64, zlib1g, libsqlite3-0" ] || { say "$name: wrong Recommends" >&2; exit 1; }
  unpacked=$work/unpacked-$name
  dpkg-deb -x "$deb" "$unpacked"
  needed=$(version $(objdump -T "$unpacked/usr/bin/segraker" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -u))
  say "$name: the binary needs GLIBC_$needed"
  if [ "$(version "$needed" "$floor")" != "$floor" ]; then
    say "$name: the binary needs GLIBC_$needed, above its Depends (libc6 >= $floor)" >&2
    objdump -T "$unpacked/usr/bin/segraker" | grep "GLIBC_$needed" >&2
    exit 1
  fi
  rm -rf "$unpacked"
done

# --- Installed where users are ---------------------------------------------
# The sample as it comes, as a ZIP and compressed with gzip; from each the
# same extract.
mkdir -p "$work/inputs"
cp sample/NODELIST.355 "$work/inputs/"
(cd "$work/inputs" && cmake -E tar cf NODELIST.Z55 --format=zip NODELIST.355)
gzip -9n <sample/NODELIST.355 >"$work/inputs/nodelist.355.gz"

# One chroot: the package installed with apt (its Recommends with it), run
# on each input, and its manual page shown; the extracts' md5 sums kept.
tryroot() {
  local suite=$1 arch=$2 root=$work/try-$1-$2 log=$work/logs/try-$1-$2.log t0=$SECONDS
  local deb
  deb=$(basename "$work"/debs/segraker_*_"$arch".deb)
  copyroot "$suite-$arch" "try-$suite-$arch"
  mkdir -p "$root/root/in"
  cp "$work/debs/$deb" "$root/root/"
  cp "$work"/inputs/* "$root/root/in/"
  if ! inroot "$root" "echo \"Debian \$(cat /etc/debian_version) \$(dpkg --print-architecture)\"
      echo 'man-db man-db/auto-update boolean false' | debconf-set-selections
      apt-get update -qq -o Acquire::Retries=3
      apt-get install -y -qq --no-install-recommends -o Acquire::Retries=3 man-db >/dev/null
      apt install -y -o Acquire::Retries=3 ./root/$deb
      dpkg -l 'libarchive13*' zlib1g libsqlite3-0 | grep '^ii'
      cd /root/in
      segraker -s NODELIST.355 -d plain.txt Z7 n9:700
      segraker -s NODELIST.Z55 -d zip.txt Z7 n9:700
      segraker -s nodelist.355.gz -d gzip.txt Z7 n9:700
      segraker -q -s NODELIST.355 -d tables.txt -o nodes.db Z7 n9:700
      head -c 15 nodes.db | grep -q 'SQLite format 3'
      cmp plain.txt tables.txt
      MANPAGER=cat MANWIDTH=80 man segraker >man.txt
      grep -q 'segraker' man.txt && grep -q 'listfile' man.txt
      md5sum plain.txt zip.txt gzip.txt" >"$log" 2>&1; then
    touch "$work/logs/failed-$suite-$arch"
    return 1
  fi
  grep -E '^[0-9a-f]{32}  ' "$log" | sed "s/\$/ $suite $arch/" >"$work/results/$suite-$arch"
  echo "install and run on $suite $arch: $((SECONDS - t0)) s" >>"$work/logs/time-$suite-$arch"
}
# The oldest suite's amd64 chroot is ready: its try starts while the other
# debootstraps finish.
tryroot "$oldest" amd64 &
tries=($!)
children+=($!)
failed=0
for pid in "${straps[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || { say "a debootstrap failed" >&2; exit 1; }
stamp "every chroot debootstrapped"
for suite in $suites; do
  for arch in amd64 arm64 armhf; do
    [ "$suite-$arch" = "$oldest-amd64" ] && continue
    tryroot "$suite" "$arch" &
    tries+=($!)
    children+=($!)
  done
done
for pid in "${tries[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" != 0 ]; then
  for mark in "$work"/logs/failed-*; do
    name=${mark#"$work/logs/failed-"}
    echo "--- the try on ${name/-/ } failed:" >&2
    tail -n 60 "$work/logs/try-$name.log" >&2
  done
  say "a package failed in a chroot" >&2
  exit 1
fi
stamp "every package installed and run"
cat "$work"/logs/time-*
grep -h '^ii' "$work"/logs/try-*.log | awk '{ print $2, $3 }' | sort | uniq -c

# The same extract everywhere: one md5 sum over all inputs, suites and CPUs.
sort "$work"/results/* | sed 's/^/release: /'
sums=$(cut -d' ' -f1 "$work"/results/* | sort -u)
count=$(cat "$work"/results/* | wc -l)
expected=$((3 * 3 * $(wc -w <<<"$suites")))
[ "$count" = "$expected" ] || { say "$count extracts, expected $expected" >&2; exit 1; }
[ "$(wc -l <<<"$sums")" = 1 ] || { say "the extracts differ" >&2; exit 1; }
say "all $count extracts the same: md5 $sums"

cp "$work"/debs/*.deb "$out/"
stamp "packages: $(cd "$work/debs" && echo *)"
