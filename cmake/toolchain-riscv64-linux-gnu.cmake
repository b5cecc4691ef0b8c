# 64-bit RISC-V Linux, cross-built with Debian's g++-riscv64-linux-gnu: a
# CPU without an op set of its own, so QTV_ARCH is generic.  The tests run
# under qemu-user with the target's libraries from its sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(QTV_CROSS_TRIPLE riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-qemu.cmake)
