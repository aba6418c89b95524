# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix-threads
# compilers, for std::thread), linked statically so that the program needs
# only the DLLs of Windows itself; the tests run under wine. libarchive and
# its compressors come built for Windows by .ci/mingw-libarchive.sh:
#
#   bash .ci/mingw-libarchive.sh build-win64-deps
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#         -DSEGRAKER_WIN64_DEPS=$PWD/build-win64-deps -DSEGRAKER_GTEST_SOURCE=/usr/src/googletest
#   cmake --build build-win64 && ctest --test-dir build-win64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
