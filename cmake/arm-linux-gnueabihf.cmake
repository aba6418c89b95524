# Cross build for 32-bit ARM (ARMv7 with hardware floating point, as Debian's
# armhf builds it: the Raspberry Pi 2 and later) with Debian's
# g++-arm-linux-gnueabihf; the tests run under qemu-user.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
#         -DSEGRAKER_GTEST_SOURCE=/usr/src/googletest
#   cmake --build build-armhf && ctest --test-dir build-armhf
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
# The Debian architecture its package is for.
set(SEGRAKER_DEB_ARCH armhf)

set(SEGRAKER_TARGET_ROOT /usr/arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_FIND_ROOT_PATH ${SEGRAKER_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# As for arm64: the toolchain's own C library first, then Debian's armhf
# packages (libarchive13:armhf for the archive tests).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${SEGRAKER_TARGET_ROOT} -E LD_LIBRARY_PATH=${SEGRAKER_TARGET_ROOT}/lib)
