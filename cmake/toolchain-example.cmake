# Cross-compiling for the appliance, an example for a 64-bit ARM board with
# Debian's cross compilers (apt-get install g++-aarch64-linux-gnu):
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-example.cmake \
#         -DBUILD_TESTING=OFF -DSTATIC_CGI=ON
#   cmake --build build-arm -j4
#   DESTDIR=$PWD/stage cmake --install build-arm --prefix /usr
#
# For another board, copy this file and change the target and the tool
# names; point CMAKE_SYSROOT at the board's root file system if its C
# library differs from the cross compiler's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# set(CMAKE_SYSROOT /path/to/board/rootfs)

# Headers and libraries come from the target's side only; programs that run
# during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
