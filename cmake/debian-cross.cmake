# What every toolchain file here shares: Debian's cross compiler for the
# target `triplet` (package g++-<triplet>), its libraries under
# /usr/<triplet>, and qemu-user's `qemu` to run the target's programs on the
# build machine. The toolchain file sets triplet, qemu and the processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L /usr/${triplet})

# Headers and libraries come from the target's side only; programs that run
# during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
