# IBM Z Linux (s390x, big-endian), cross-built with Debian's
# g++-s390x-linux-gnu: a CPU without an op set of its own, so QTV_ARCH is
# generic, and the one big-endian target, where whatever reads bytes as
# values must not depend on their order.  The tests run under qemu-user
# with the target's libraries from its sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QTV_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-qemu.cmake)
