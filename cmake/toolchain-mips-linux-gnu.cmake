# Cross-compiling for an appliance with a 32-bit big-endian MIPS processor (mips-linux-gnu),
# with Debian's g++-mips-linux-gnu; qemu-user runs its programs here:
#
#   cmake -S . -B build-mips-linux-gnu \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips-linux-gnu.cmake \
#         -DBUILD_TESTING=OFF -DSTATIC_CGI=ON
#
# A 32-bit processor: CMakeLists.txt gives the build 64-bit time and file
# offsets.
#
# Point CMAKE_SYSROOT at the board's root file system if its C library
# differs from the cross compiler's own.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(triplet mips-linux-gnu)
set(qemu qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
