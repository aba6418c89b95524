# Install rules and the Debian package.
#
# Included by the top-level CMakeLists.txt after the `segraker` executable
# target has been defined:
#
#   cmake --install build --prefix DIR   -> DIR/bin/segraker,
#                                           DIR/share/man/man1/segraker.1.gz,
#                                           DIR/share/doc/segraker/copyright,
#                                           DIR/share/doc/segraker/changelog.Debian.gz
#   cd build && cpack -G DEB             -> segraker_<version>-1_<arch>.deb
#
# The package's dependencies are computed by dpkg-shlibdeps (Debian package
# dpkg-dev) from the binary that is actually packaged, which needs `file` as
# well; without both, an explicit list for a g++ build on Debian is used.

include(GNUInstallDirs)

if(NOT TARGET segraker)
  message(FATAL_ERROR
    "cmake/packaging.cmake: include it after add_executable(segraker ...)")
endif()

get_filename_component(SEGRAKER_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(SEGRAKER_MANPAGE "${SEGRAKER_SOURCE_ROOT}/man/segraker.1")

if(WIN32)
  # Windows: segraker-VERSION-win64.zip, a folder holding the program, the
  # licence, the README and the manual page as plain text (groff of the
  # build machine renders it; Windows has no man).
  install(TARGETS segraker RUNTIME DESTINATION .)
  install(FILES "${SEGRAKER_SOURCE_ROOT}/LICENSE" "${SEGRAKER_SOURCE_ROOT}/README.md" DESTINATION .)
  find_program(SEGRAKER_GROFF groff)
  mark_as_advanced(SEGRAKER_GROFF)
  if(NOT SEGRAKER_GROFF)
    message(FATAL_ERROR "the Windows package needs groff (Debian package groff-base) for its manual")
  endif()
  set(_segraker_man_text "${CMAKE_CURRENT_BINARY_DIR}/segraker.txt")
  # Plain characters, no overstriking or colour; lines as Notepad ends them.
  add_custom_command(
    OUTPUT "${_segraker_man_text}"
    COMMAND "${CMAKE_COMMAND}" -DGROFF=${SEGRAKER_GROFF} -DPAGE=${SEGRAKER_MANPAGE} -DOUT=${_segraker_man_text}
            -P "${SEGRAKER_SOURCE_ROOT}/cmake/mantext.cmake"
    DEPENDS "${SEGRAKER_MANPAGE}" "${SEGRAKER_SOURCE_ROOT}/cmake/mantext.cmake"
    COMMENT "Rendering the manual page as text"
    VERBATIM)
  add_custom_target(segraker_manpage ALL DEPENDS "${_segraker_man_text}")
  install(FILES "${_segraker_man_text}" DESTINATION .)

  set(CPACK_PACKAGE_NAME "segraker")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "segraker-${PROJECT_VERSION}-win64")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

install(TARGETS segraker RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# Debian ships manual pages compressed with gzip -9n (-n: no name or time
# stamp, so the same page always gives the same bytes). gzip replaces its
# input, so it works on a copy in the build tree; no shell redirection is
# needed, which keeps the rule the same for every generator. Without gzip the
# page is installed as it is, which man reads just as well.
find_program(SEGRAKER_GZIP gzip)
mark_as_advanced(SEGRAKER_GZIP)
if(SEGRAKER_GZIP)
  set(_segraker_man_copy "${CMAKE_CURRENT_BINARY_DIR}/man/segraker.1")
  set(_segraker_man_gz "${_segraker_man_copy}.gz")
  add_custom_command(
    OUTPUT "${_segraker_man_gz}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
    COMMAND "${CMAKE_COMMAND}" -E copy "${SEGRAKER_MANPAGE}" "${_segraker_man_copy}"
    COMMAND "${SEGRAKER_GZIP}" -9 -n -f "${_segraker_man_copy}"
    DEPENDS "${SEGRAKER_MANPAGE}"
    COMMENT "Compressing manual page segraker.1"
    VERBATIM)
  add_custom_target(segraker_manpage ALL DEPENDS "${_segraker_man_gz}")
  install(FILES "${_segraker_man_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
  install(FILES "${SEGRAKER_MANPAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

# Debian policy wants the licence in doc/<package>/copyright (in the
# machine-readable format, cmake/debian/copyright) and the package's
# changelog beside it; with a Debian revision in the version the package is
# not native, and the changelog is changelog.Debian.gz. Without gzip the
# changelog stays out: the package would break policy either way, and the
# plain install does not need it.
set(SEGRAKER_DEBIAN_DIR "${SEGRAKER_SOURCE_ROOT}/cmake/debian")
install(FILES "${SEGRAKER_DEBIAN_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
if(SEGRAKER_GZIP)
  set(_segraker_changelog "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian")
  add_custom_command(
    OUTPUT "${_segraker_changelog}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/debian"
    COMMAND "${CMAKE_COMMAND}" -E copy "${SEGRAKER_DEBIAN_DIR}/changelog" "${_segraker_changelog}"
    COMMAND "${SEGRAKER_GZIP}" -9 -n -f "${_segraker_changelog}"
    DEPENDS "${SEGRAKER_DEBIAN_DIR}/changelog"
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(segraker_changelog ALL DEPENDS "${_segraker_changelog}.gz")
  install(FILES "${_segraker_changelog}.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()

# CPack: one Debian binary package, installed under /usr.
set(CPACK_PACKAGE_NAME "segraker")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "SEGRAKER developers")
set(CPACK_PACKAGE_CONTACT
  "SEGRAKER developers <maintainers@users.noreply.c-seed-20a47ea5.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "cut zones, regions and nets out of a FidoNet nodelist")
set(CPACK_PACKAGE_DESCRIPTION
  "SEGRAKER reads a nodelist in the FidoNet nodelist format (FTS-0005) and
copies the zones, regions and nets named on its command line into an
extract file that is itself a valid nodelist segment: a first line taken
from the source's, with the CRC-16 of the rest of the file in its last
five characters, an information block saying what was extracted, from
which file and by which program, the selected lines with CR LF line ends,
and a trailer. It reads the source once and handles lines of any length,
with memory that does not grow with the size of the file; every failure
is reported by a message and the exit status. The list may come as it is
distributed: in a ZIP, 7-Zip, RAR, LHA or CAB archive or compressed with
gzip, bzip2, xz or zstd (read with libarchive, gzip with zlib), or as the
newest list of a folder. With -u it applies the week's nodediffs to the
list as it reads it, and -w keeps the list they give, so that one cron line
brings the list up to date and cuts it. With -o it also writes the list
as tables to query, in an SQLite database that holds many networks (read
with libsqlite3) or as JSON Lines.")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_NAME "segraker")
# A cross build's package is for the target: its toolchain file names the
# Debian architecture.
if(CMAKE_CROSSCOMPILING AND SEGRAKER_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${SEGRAKER_DEB_ARCH}")
endif()
# Must match the newest entry of cmake/debian/changelog.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
# Archive sources are read by libarchive, and gzip by zlib, loaded with
# dlopen only when a source is one: plain lists need nothing of them; and
# a database of -o is written by libsqlite3, loaded only then. Where
# 32-bit systems moved to a 64-bit time_t (Debian 13 armhf, Ubuntu 24.04,
# Raspberry Pi OS trixie) the library's package is libarchive13t64, which
# does not provide libarchive13.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libarchive13 | libarchive13t64, zlib1g, libsqlite3-0")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

find_program(SEGRAKER_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(SEGRAKER_FILE file)
mark_as_advanced(SEGRAKER_DPKG_SHLIBDEPS SEGRAKER_FILE)
if(SEGRAKER_DPKG_SHLIBDEPS AND SEGRAKER_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The libraries a g++ build links dynamically: the C library, and unless
  # the C++ runtime is linked in, the C++ library and libgcc's unwinder. The
  # versions are those of the build machine (Debian bookworm: glibc 2.36,
  # GCC 12), which the binary is sure to run with; dpkg-shlibdeps usually
  # finds lower ones.
  message(STATUS "dpkg-shlibdeps or file not found: "
    "the Debian package gets a fixed dependency list")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  if(SEGRAKER_STATIC_RUNTIME AND NOT SEGRAKER_SANITIZE)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.36), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
  endif()
endif()

include(CPack)
