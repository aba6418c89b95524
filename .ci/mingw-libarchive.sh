#!/usr/bin/env bash
# Builds a static libarchive for 64-bit Windows (x86_64-w64-mingw32), with zlib,
# bzip2, xz (liblzma) and zstd, and a static SQLite beside it, all from Debian's own
# source packages and the posix-threads mingw-w64 compilers, then proves them under wine
# and installs them:
#
#   bash .ci/mingw-libarchive.sh [-j JOBS] [PREFIX]
#
# PREFIX defaults to build-win64-deps; JOBS, the jobs each build runs at once, to the
# number of CPUs (nproc).
#
# PREFIX gets include/ (archive.h, archive_entry.h and the compressors' headers),
# lib/ (libarchive.a, libzstd.a, liblzma.a, libbz2.a, libz.a; libsqlite3.a with
# include/sqlite3.h) and lib/pkgconfig/libarchive.pc. A program built against it needs
# these, in this order:
#
#   x86_64-w64-mingw32-g++-posix -DLIBARCHIVE_STATIC -IPREFIX/include ... \
#     -static -LPREFIX/lib -larchive -lzstd -llzma -lbz2 -lz -ladvapi32
#
# Without LIBARCHIVE_STATIC archive.h declares every function dllimport, and the
# link then looks for __imp_archive_* symbols that a static library does not have.
# advapi32 gives the CryptoAPI digests and random numbers libarchive uses on Windows.
#
# Run it as root on Debian 12: it installs its tools with apt-get. The sources come
# through an apt configuration of its own (the system's deb entries repeated as
# deb-src, with their own lists), so that /etc/apt and the system's lists stay as
# they are. A second run with the same script finds the result in PREFIX and does
# nothing; anything else is built anew in a temporary folder, which is removed
# however the run ends (the logs of a failed run are kept beside PREFIX first).
set -euo pipefail

say() { printf '[%3ds] %s\n' "$SECONDS" "$*"; }
die() { printf 'mingw-libarchive: %s\n' "$*" >&2; exit 1; }

script=$(readlink -f "${BASH_SOURCE[0]}")
jobs=
while [ $# -gt 0 ]; do
  case $1 in
    -j) [ $# -ge 2 ] || die "-j needs a number of jobs"; jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --) shift; break ;;
    -*) die "unknown option $1 (usage: mingw-libarchive.sh [-j JOBS] [PREFIX])" ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || die "one PREFIX at most (usage: mingw-libarchive.sh [-j JOBS] [PREFIX])"
jobs=${jobs:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "-j takes a number of jobs, not '$jobs'"
prefix=${1:-build-win64-deps}
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
prefix=${prefix%/}
if [ -z "$prefix" ] || [ "$prefix" = "$(dirname "$prefix")" ]; then
  echo "mingw-libarchive: give a folder to install into, not /" >&2
  exit 1
fi
stamp_file=$prefix/share/mingw-libarchive.stamp
script_sum=$(sha256sum "$script" | cut -d' ' -f1)

host=x86_64-w64-mingw32
cc=$host-gcc-posix
# The order matters for a static link: each library before the ones it calls.
link_libs="-larchive -lzstd -llzma -lbz2 -lz -ladvapi32"

[ "$(id -u)" = 0 ] || die "run me as root: I install packages with apt-get"

if [ -f "$stamp_file" ] && grep -qx "script $script_sum" "$stamp_file" &&
  [ -f "$prefix/lib/libarchive.a" ] && [ -f "$prefix/lib/libsqlite3.a" ] && command -v "$cc" >/dev/null; then
  say "$prefix already holds this build"
  exit 0
fi
# PREFIX is replaced whole at the end, so it must be ours or empty: never wipe a
# folder someone else filled.
if [ -d "$prefix" ] && [ -n "$(ls -A "$prefix")" ] && [ ! -f "$stamp_file" ]; then
  die "$prefix is not empty and was not made by me; give another PREFIX"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mingw-libarchive.XXXXXX")
logs=$work/logs
mkdir -p "$logs" "$work/tmp"
# Whatever the tools make for themselves goes into the work folder too: wine, for
# one, keeps its server's socket in a folder of TMPDIR that outlives the server.
export TMPDIR=$work/tmp
export WINEPREFIX=$work/wine WINEDEBUG=-all
# A crash would otherwise start winedbg, which writes its report to stdout and
# makes wine exit 0. Mono and Gecko are never needed by a console program.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine_started=
finish() {
  local rc=$? kept
  trap - EXIT
  # The wine server is ended, and waited for, before its folder goes; a wineboot
  # still going (a failed configure) is waited for, as it may start the server anew.
  if [ -n "$wine_started" ]; then
    wineserver -k 2>/dev/null || true
    wait 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  if [ "$rc" != 0 ] && mkdir -p "$(dirname "$prefix")" && kept=$(mktemp -d "$prefix.logs.XXXXXX"); then
    cp -r "$logs"/. "$kept"/ || true
    echo "mingw-libarchive: failed; logs are in $kept" >&2
  fi
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT

# Runs a step quietly, into its own log, and shows the end of that log if it fails.
# The step runs as a job of its own and is waited for, because inside an "if" or
# after "||" bash ignores set -e, and a failing command amid a step would go unseen.
run_logged() {
  local name=$1 rc=0
  shift
  ("$@") >"$logs/$name.log" 2>&1 &
  wait $! || rc=$?
  if [ "$rc" != 0 ]; then
    tail -n 40 "$logs/$name.log" >&2
    die "step $name failed (its log: $name.log)"
  fi
}

# ---------------------------------------------------------------------------
# Tools, then the sources through an apt configuration of our own.
export DEBIAN_FRONTEND=noninteractive
say "apt-get update and install"
run_logged apt-update apt-get update -qq
# make, cmake and ninja build; dpkg-dev unpacks the source packages; pkgconf, wine
# and the five compressors are for the check at the end.
run_logged apt-install apt-get install -y -qq --no-install-recommends \
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  make cmake ninja-build dpkg-dev xz-utils \
  pkgconf wine wine64 zip gzip bzip2 zstd gcc tcl

# Debian's images list only Types: deb. Each entry is repeated as deb-src with the
# same mirrors, suites, components and key, in source lists of our own, which apt
# reads instead of the system's, into package lists of our own: apt-get source
# then works without a line added to /etc/apt. Debian's container images also
# switch off apt's binary cache, and then every apt-get call spends seconds reading
# all the package indexes again: the fetches below get one cache of their own,
# made once here.
aptsrc=$work/apt
mkdir -p "$aptsrc/sources.list.d" "$aptsrc/lists/partial"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
    {
      n = split($0, line, "\n"); keep = 0; off = 0
      for (i = 1; i <= n; i++) {
        if (line[i] ~ /^Types:/) { m = split(line[i], t, /[ \t]+/); for (j = 2; j <= m; j++) if (t[j] == "deb") keep = 1; line[i] = "Types: deb-src" }
        if (line[i] ~ /^Enabled:[ \t]*no/) off = 1
      }
      if (keep && !off) { out = line[1]; for (i = 2; i <= n; i++) out = out "\n" line[i]; print out }
    }' "$f"
done >"$aptsrc/sources.list.d/deb-src.sources"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
done >"$aptsrc/sources.list"
apt_src=(-o "Dir::Etc::SourceList=$aptsrc/sources.list" -o "Dir::Etc::SourceParts=$aptsrc/sources.list.d"
  -o "Dir::State::Lists=$aptsrc/lists"
  -o "Dir::Cache::pkgcache=$aptsrc/pkgcache.bin" -o "Dir::Cache::srcpkgcache=$aptsrc/srcpkgcache.bin")
# shellcheck disable=SC2016 # $(CREATED_BY) is apt's own field syntax
apt-get "${apt_src[@]}" indextargets --no-release-info --format '$(CREATED_BY)' | grep -qx Sources ||
  die "found no deb entry in /etc/apt to repeat as deb-src"
run_logged apt-update-sources apt-get "${apt_src[@]}" update -qq
run_logged apt-cache apt-cache "${apt_src[@]}" gencaches

# ---------------------------------------------------------------------------
# Debian's sources. The newest version listed is not always on the mirror yet
# (a security update whose index came before its files), so each one listed is
# tried, newest first. The version taken is kept beside the unpacked tree, as
# this runs in a job of its own.
fetch_source() {
  local pkg=$1 dir=$work/src/$1 v versions sorted=() i
  versions=$(apt-cache "${apt_src[@]}" showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -u)
  [ -n "$versions" ] || die "apt knows no source package $pkg"
  for v in $versions; do
    i=${#sorted[@]}
    while [ "$i" -gt 0 ] && dpkg --compare-versions "$v" gt "${sorted[i - 1]}"; do
      sorted[i]=${sorted[i - 1]}; i=$((i - 1))
    done
    sorted[i]=$v
  done
  for v in "${sorted[@]}"; do
    rm -rf "$dir" && mkdir -p "$dir"
    if (cd "$dir" && apt-get "${apt_src[@]}" source -qq --only-source "$pkg=$v") >>"$logs/source-$pkg.log" 2>&1; then
      echo "$v" >"$dir.version"
      return 0
    fi
  done
  tail -n 20 "$logs/source-$pkg.log" >&2
  die "could not fetch any version of source package $pkg"
}
srcdir() { find "$work/src/$1" -mindepth 1 -maxdepth 1 -type d; }

# Everything is installed under $stage$prefix (DESTDIR style), so paths recorded
# in the files point at the real PREFIX, which is filled only once all passed.
stage=$work/stage
dest=$stage$prefix
mkdir -p "$dest/include" "$dest/lib/pkgconfig" "$dest/share"

toolchain=$work/toolchain.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $dest)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
# Not the host's .pc files: they describe Linux libraries.
export PKG_CONFIG_LIBDIR=$dest/lib/pkgconfig

build_zlib() {
  cd "$(srcdir zlib)"
  # zlib's configure cross-builds when told the host through CHOST.
  CHOST=$host CC=$cc CFLAGS=-O2 ./configure --static --prefix="$prefix"
  make -j"$jobs" libz.a
  make install DESTDIR="$stage"
}
build_bzip2() {
  cd "$(srcdir bzip2)"
  make -j"$jobs" libbz2.a CC="$cc" AR=$host-ar RANLIB=$host-ranlib CFLAGS=-O2
  install -m 644 bzlib.h "$dest/include/"
  install -m 644 libbz2.a "$dest/lib/"
}
build_xz() {
  # Only the library: the xz and xzdec programs are not needed.
  cmake -S "$(srcdir xz-utils)" -B "$work/build-xz" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$work/build-xz" --target liblzma -j"$jobs"
  DESTDIR=$stage cmake --install "$work/build-xz" --component liblzma_Development
}
# SQLite is compiled from its amalgamation, sqlite3.c: where the source package has
# none, the build machine's compiler and tclsh make it from the tree, as SQLite's own
# build does. Threads as the program has them (serialized); no loading of extensions
# from DLLs, which the program never asks for.
build_sqlite() {
  local src
  src=$(srcdir sqlite3)
  if [ ! -f "$src/sqlite3.c" ]; then
    mkdir -p "$work/build-sqlite-host"
    (cd "$work/build-sqlite-host" && "$src/configure" --disable-tcl && make sqlite3.c)
    src=$work/build-sqlite-host
  fi
  "$cc" -O2 -DNDEBUG -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c "$src/sqlite3.c" -o "$work/sqlite3.o"
  $host-ar rcs "$dest/lib/libsqlite3.a" "$work/sqlite3.o"
  install -m 644 "$src/sqlite3.h" "$dest/include/"
}
build_zstd() {
  cd "$(srcdir libzstd)"
  local args=(CC="$cc" AR="$host-ar" CFLAGS=-O2 PREFIX="$prefix" DESTDIR="$stage")
  make -C lib -j"$jobs" libzstd.a "${args[@]}"
  make -C lib install-static install-includes "${args[@]}"
}

# The five are fetched side by side, and each compressor is built as soon as it is in.
say "apt-get source; build zlib, bzip2, xz, zstd, sqlite"
pids=()
(fetch_source libarchive) &
pids+=($!)
for dep in zlib:zlib bzip2:bzip2 xz:xz-utils zstd:libzstd sqlite:sqlite3; do
  (fetch_source "${dep#*:}"; run_logged "${dep%:*}" "build_${dep%:*}") &
  pids+=($!)
done
# All are waited for even after one failed, so that none goes on writing.
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || exit 1
sources=()
for pkg in libarchive zlib bzip2 xz-utils libzstd sqlite3; do sources+=("$pkg $(cat "$work/src/$pkg.version")"); done
say "sources: $(printf '%s; ' "${sources[@]}")"

# ---------------------------------------------------------------------------
# Creating a wine prefix takes several seconds; configure keeps only one core busy.
(wineboot -i >"$logs/wineboot.log" 2>&1) &
wineboot_pid=$!
wine_started=1

say "libarchive: configure"
la_src=$(srcdir libarchive)
la_build=$work/build-libarchive
# The libraries are named, not searched for: where Debian's libz-mingw-w64-dev is
# installed, a search would take its libz.dll.a, and programs would need zlib1.dll.
# Both ZLIB_WINAPI_EXITCODE values answer the one check libarchive runs as a
# program: cmake 3.25 crashes (segmentation fault) on try_run when it cannot run
# the target's programs, and our zlib is built without ZLIB_WINAPI, so that program
# would exit non-zero. The ARCHIVE_CRYPTO_*_LIB* checks look for digest functions
# in the C library and libmd, which mingw has none of; answering them saves about
# a third of the configure time. libarchive then takes the CryptoAPI digests.
cat >"$work/libarchive-init.cmake" <<EOF
set(ZLIB_INCLUDE_DIR "$dest/include" CACHE PATH "")
set(ZLIB_LIBRARY "$dest/lib/libz.a" CACHE FILEPATH "")
set(BZIP2_INCLUDE_DIR "$dest/include" CACHE PATH "")
set(BZIP2_LIBRARY_RELEASE "$dest/lib/libbz2.a" CACHE FILEPATH "")
set(LIBLZMA_INCLUDE_DIR "$dest/include" CACHE PATH "")
set(LIBLZMA_LIBRARY "$dest/lib/liblzma.a" CACHE FILEPATH "")
set(ZSTD_INCLUDE_DIR "$dest/include" CACHE PATH "")
set(ZSTD_LIBRARY "$dest/lib/libzstd.a" CACHE FILEPATH "")
set(ZLIB_WINAPI_EXITCODE 1 CACHE STRING "")
set(ZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT "" CACHE STRING "")
foreach(impl LIBC LIBC2 LIBC3 LIBSYSTEM LIBMD)
  foreach(alg MD5 RMD160 SHA1 SHA256 SHA384 SHA512)
    set(ARCHIVE_CRYPTO_\${alg}_\${impl} FALSE CACHE INTERNAL "")
  endforeach()
endforeach()
EOF
# LZMA_API_STATIC: lzma.h would otherwise declare liblzma's functions dllimport.
# WIN32_LEAN_AND_MEAN: windows.h is read by every source file and is most of the
# compile time; for 3.6.2 leaving out its rarely used parts changes no object file
# (compared byte for byte) and cuts the build by a third.
# CNG off: libarchive looks for it as Bcrypt.h, which the mingw headers spell
# bcrypt.h, so from Linux it is never found anyway; it would only bring WinZip AES.
run_logged libarchive-configure cmake -C "$work/libarchive-init.cmake" \
  -S "$la_src" -B "$la_build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_C_FLAGS=-DLZMA_API_STATIC -DWIN32_LEAN_AND_MEAN" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=ON \
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
  -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
  -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE \
  -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF
# A compressor that configure did not take would leave a libarchive that builds
# and links but cannot read that format: stop here rather than at the check.
for def in HAVE_ZLIB_H HAVE_BZLIB_H HAVE_LZMA_H HAVE_ZSTD_H HAVE_LIBZSTD; do
  grep -q "^#define $def 1" "$la_build/config.h" || die "libarchive's configure did not take $def"
done

say "libarchive: build"
# archive_static only: the DLL target would compile every file a second time.
run_logged libarchive-build cmake --build "$la_build" --target archive_static -j"$jobs"
install -m 644 "$la_src/libarchive/archive.h" "$la_src/libarchive/archive_entry.h" "$dest/include/"
install -m 644 "$la_build/libarchive/libarchive_static.a" "$dest/lib/libarchive.a"
la_version=$(sed -n 's/^#define[[:space:]]*ARCHIVE_VERSION_ONLY_STRING[[:space:]]*"\(.*\)"/\1/p' "$la_src/libarchive/archive.h")
[ -n "$la_version" ] || die "found no version in archive.h"
cat >"$dest/lib/pkgconfig/libarchive.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libarchive
Description: libarchive for x86_64-w64-mingw32, static, with zlib, bzip2, liblzma and zstd
Version: $la_version
Cflags: -I\${includedir} -DLIBARCHIVE_STATIC
Libs: -L\${libdir} ${link_libs}
EOF

# ---------------------------------------------------------------------------
# The check: a small Windows program, built from the flags in libarchive.pc as a
# consumer would be, once as C and once as C++, reads the first member of each
# archive under wine; its bytes must be the original's.
say "check under wine"
chk=$work/check
mkdir -p "$chk"
cat >"$chk/first-member.c" <<'EOF'
/* Writes the first member of the archive named on the command line to stdout,
   and its format and filter names to stderr. "--version" names the libraries. */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#ifdef __cplusplus
#include <thread>
#endif

static int fail(struct archive *a, const char *what)
{
  fprintf(stderr, "%s: %s\n", what, a ? archive_error_string(a) : "");
  return 1;
}

static int first_member(const char *path)
{
  struct archive *a = archive_read_new();
  /* Each must be built in: ARCHIVE_WARN means libarchive would run an external
     program instead. */
  if (archive_read_support_format_zip(a) != ARCHIVE_OK ||
      archive_read_support_format_raw(a) != ARCHIVE_OK ||
      archive_read_support_filter_gzip(a) != ARCHIVE_OK ||
      archive_read_support_filter_bzip2(a) != ARCHIVE_OK ||
      archive_read_support_filter_xz(a) != ARCHIVE_OK ||
      archive_read_support_filter_zstd(a) != ARCHIVE_OK)
    return fail(a, "support");
  if (archive_read_open_filename(a, path, 65536) != ARCHIVE_OK)
    return fail(a, "open");
  struct archive_entry *entry;
  if (archive_read_next_header(a, &entry) != ARCHIVE_OK)
    return fail(a, "header");
  static char buf[65536];
  la_ssize_t n;
  while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
    if (fwrite(buf, 1, (size_t)n, stdout) != (size_t)n)
      return fail(NULL, "write");
  if (n < 0)
    return fail(a, "data");
  fprintf(stderr, "format=%s filter=%s\n", archive_format_name(a), archive_filter_name(a, 0));
  archive_read_free(a);
  return fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts(archive_version_details());
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: first-member ARCHIVE\n");
    return 2;
  }
  /* In text mode msvcrt writes every \n as \r\n. */
  if (_setmode(_fileno(stdout), _O_BINARY) == -1)
    return fail(NULL, "stdout");
#ifdef __cplusplus
  /* On a thread of its own, as the program reads: std::thread needs winpthread,
     which must be linked in statically too. */
  int rc = 1;
  std::thread reader([&] { rc = first_member(argv[1]); });
  reader.join();
  return rc;
#else
  return first_member(argv[1]);
#endif
}
EOF
la_flags=$(PKG_CONFIG_LIBDIR=$dest/lib/pkgconfig pkg-config --cflags --libs libarchive)
# shellcheck disable=SC2086 # la_flags is a list of words
run_logged check-compile-c "$cc" -O2 -Wall -Wextra -Werror \
  -o "$chk/first-member.exe" "$chk/first-member.c" -static $la_flags
# shellcheck disable=SC2086
run_logged check-compile-c++ "$host-g++-posix" -std=c++20 -O2 -Wall -Wextra -Werror -x c++ \
  -o "$chk/first-member-cxx.exe" "$chk/first-member.c" -x none -static $la_flags

# Only DLLs that every Windows has; a mingw runtime DLL (libwinpthread-1.dll,
# libgcc_s_seh-1.dll, libstdc++-6.dll, zlib1.dll...) would mean the static link
# failed somewhere.
for exe in first-member.exe first-member-cxx.exe; do
  dlls=$($host-objdump -p "$chk/$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  for dll in $dlls; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | advapi32.dll | bcrypt.dll | user32.dll | shell32.dll | ws2_32.dll) ;;
      *) die "$exe needs $dll, which is no system DLL" ;;
    esac
  done
  say "$exe needs: ${dlls//$'\n'/ }"
done

# Text with LF and CRLF line ends, a ^Z (the end of a text-mode read on Windows),
# a NUL and every byte value, more than one 64 KiB read long.
bytes=
for ((i = 0; i < 256; i++)); do printf -v esc '\\0%03o' "$i"; bytes+=$esc; done
{
  seq 1 30000
  printf 'CRLF line\r\nctrl-z \032 nul \000 end\n'
  printf '%b' "$bytes"
} >"$chk/member.bin"
(
  cd "$chk"
  zip -q -X -9 deflate.zip member.bin
  zip -q -X -0 stored.zip member.bin
  zip -q -X -Z bzip2 bzip2.zip member.bin
  gzip -n -c member.bin >member.bin.gz
  bzip2 -c member.bin >member.bin.bz2
  xz -c member.bin >member.bin.xz
  zstd -q -c member.bin >member.bin.zst
  head -c 20000 member.bin.gz >truncated.gz
)

wait "$wineboot_pid" || { cat "$logs/wineboot.log" >&2; die "wineboot -i failed"; }
# One server for all the runs below, instead of one started (and stopped) for each.
wineserver -p

wine "$chk/first-member.exe" --version >"$chk/version.txt" 2>"$logs/check-version.err" ||
  die "first-member.exe --version failed under wine: $(cat "$logs/check-version.err")"
details=$(tr -d '\r' <"$chk/version.txt")
for lib in zlib/ liblzma/ bz2lib/ libzstd/; do
  [[ $details == *"$lib"* ]] || die "libarchive reports no $lib: $details"
done
say "$details"

for exe in first-member.exe first-member-cxx.exe; do
  read_ok=()
  for f in deflate.zip stored.zip bzip2.zip member.bin.gz member.bin.bz2 member.bin.xz member.bin.zst; do
    rm -f "$chk/out.bin"
    if ! wine "$chk/$exe" "$chk/$f" >"$chk/out.bin" 2>"$chk/err.txt"; then
      die "$exe $f: failed under wine: $(cat "$chk/err.txt")"
    fi
    cmp -s "$chk/member.bin" "$chk/out.bin" || die "$exe $f: the member read back differs from the original"
    read_ok+=("$f: $(sed -n 's/^format=//p' "$chk/err.txt" | tr -d '\r')")
  done
  # The other way round: a broken archive must fail with the program's own exit
  # code 1, which wine must pass on (a crash or a missing DLL gives another).
  rc=0
  wine "$chk/$exe" "$chk/truncated.gz" >"$chk/out.bin" 2>"$chk/err.txt" || rc=$?
  [ "$rc" = 1 ] || die "$exe on a truncated gzip file: exit code $rc, not 1: $(cat "$chk/err.txt")"
done
for r in "${read_ok[@]}"; do say "read $r"; done

# SQLite as the program uses it: a database in WAL mode, written in a transaction by
# one connection while a second reads the old rows, then committed.
cat >"$chk/wal.c" <<'EOC'
#include <sqlite3.h>
#include <stdio.h>

static int count(sqlite3 *db)
{
  sqlite3_stmt *st;
  int n = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, 0) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return n;
}

int main(int argc, char **argv)
{
  sqlite3 *w, *r;
  if (argc != 2 || sqlite3_open(argv[1], &w) != SQLITE_OK || sqlite3_open(argv[1], &r) != SQLITE_OK)
    return 1;
  if (sqlite3_exec(w, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"
                      "BEGIN IMMEDIATE; INSERT INTO t VALUES (2);", 0, 0, 0) != SQLITE_OK)
    return 2;
  const int before = count(r);
  if (sqlite3_exec(w, "COMMIT", 0, 0, 0) != SQLITE_OK)
    return 3;
  printf("%s %d %d\n", sqlite3_libversion(), before, count(r));
  sqlite3_close(r);
  sqlite3_close(w);
  return 0;
}
EOC
run_logged check-compile-sqlite "$cc" -O2 -Wall -Wextra -Werror -I"$dest/include" -o "$chk/wal.exe" "$chk/wal.c" \
  -static "$dest/lib/libsqlite3.a"
wal=$(wine "$chk/wal.exe" "$(winepath -w "$chk/wal.db" 2>/dev/null || echo "$chk/wal.db")" 2>"$logs/check-sqlite.err" | tr -d '\r') ||
  die "wal.exe failed under wine: $(cat "$logs/check-sqlite.err")"
[[ $wal == *" 1 2" ]] || die "SQLite under wine: a reader saw \"$wal\", not 1 row before the commit and 2 after"
say "SQLite $wal: WAL, a reader during a write, under wine"

# ---------------------------------------------------------------------------
{
  echo "script $script_sum"
  for s in "${sources[@]}"; do echo "source $s"; done
  echo "libs $link_libs"
} >"$dest/share/mingw-libarchive.stamp"
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cp -a "$dest" "$prefix"
say "installed in $prefix"
