# Cross-compiling for an appliance with a 32-bit ARM hard-float processor (arm-linux-gnueabihf),
# with Debian's g++-arm-linux-gnueabihf; qemu-user runs its programs here:
#
#   cmake -S . -B build-arm-linux-gnueabihf \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake \
#         -DBUILD_TESTING=OFF -DSTATIC_CGI=ON
#
# A 32-bit processor: CMakeLists.txt gives the build 64-bit time and file
# offsets.
#
# Point CMAKE_SYSROOT at the board's root file system if its C library
# differs from the cross compiler's own.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(triplet arm-linux-gnueabihf)
set(qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
