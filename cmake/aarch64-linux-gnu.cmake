# Cross build for 64-bit ARM with Debian's g++-aarch64-linux-gnu; the tests
# run under qemu-user.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DSEGRAKER_GTEST_SOURCE=/usr/src/googletest
#   cmake --build build-arm64 && ctest --test-dir build-arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# The Debian architecture its package is for.
set(SEGRAKER_DEB_ARCH arm64)

set(SEGRAKER_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH ${SEGRAKER_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs test commands through this; the tests that start the program
# themselves get it too (tests/CMakeLists.txt).
# The C library comes first from the cross toolchain's own folder: where
# Debian's arm64 packages are installed too (the archive tests load
# libarchive13:arm64), their newer libc would otherwise be found before it
# and would not match the toolchain's loader (tests then hang in fork).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${SEGRAKER_TARGET_ROOT} -E LD_LIBRARY_PATH=${SEGRAKER_TARGET_ROOT}/lib)
