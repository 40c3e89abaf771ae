# Cross-compiling for an appliance with a 64-bit ARM processor (aarch64-linux-gnu),
# with Debian's g++-aarch64-linux-gnu; qemu-user runs its programs here:
#
#   cmake -S . -B build-aarch64-linux-gnu \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake \
#         -DBUILD_TESTING=OFF -DSTATIC_CGI=ON

#
# Point CMAKE_SYSROOT at the board's root file system if its C library
# differs from the cross compiler's own.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)
set(qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
