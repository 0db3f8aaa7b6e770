# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu. Programs built here run
# on the build machine through qemu-user (ctest and the test programs use the emulator below).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and headers from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VORLANTH_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VORLANTH_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLANTH_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
