# Cross-compiling for an appliance with a arm processor (arm-linux-gnueabihf), with
# Debian's cross compiler (apt-get install g++-arm-linux-gnueabihf) and, for running the
# target's programs on the build machine, qemu-user:
#
#   cmake -S . -B build-arm-linux-gnueabihf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake \
#         -DBUILD_TESTING=OFF -DSTATIC_CGI=ON
#
# A 32-bit processor: CMakeLists.txt gives the build 64-bit time and file
# offsets.
#
# Point CMAKE_SYSROOT at the board's root file system if its C library
# differs from the cross compiler's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(triplet arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${triplet})

# Headers and libraries come from the target's side only; programs that run
# during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
