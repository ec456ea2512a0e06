# Builds for the robot's computer: Linux on a 32-bit x86 (i386) processor, with the host's
# compiler in its -m32 mode (Debian: g++-multilib) and the i386 builds of the test and benchmark
# libraries (libgtest-dev:i386, libgmock-dev:i386, libbenchmark-dev:i386).
#
#   cmake -S . -B build-i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
#
# On a host that is not itself i386, the tests run under the user-mode emulator
# qemu-i386-static (Debian: qemu-user-static), named in CMAKE_CROSSCOMPILING_EMULATOR; the
# kernel is not asked to know the format. A test or robot_sim that starts one of the built
# programs puts the emulator in front of it (ROBOT_EXEC_PREFIX).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)

# CPU baseline: i586 (Pentium) instructions, tuned for current processors. The robot boards of
# this class include i586 cores without CMOV, on which an i686 build dies with an illegal
# instruction; i586 still has CMPXCHG8B for 64-bit atomics. This holds for the code built
# here (the modules' library and every program's own code); the system's C and C++ libraries
# that a program is linked with bring their own baseline (Debian's i386 port: i686). The flags
# reach the pkg-config file, for a control program to build the same way.
set(ROBOT_I386_MACHINE_FLAGS "-m32 -march=i586 -mtune=generic")
set(CMAKE_C_FLAGS_INIT "${ROBOT_I386_MACHINE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ROBOT_I386_MACHINE_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Debian's multiarch folders for i386: CMake package files under /usr/lib/i386-linux-gnu/cmake,
# libraries beside them; the host's own (x86_64) libraries are never picked up.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_LIBRARY_PATH /usr/lib/i386-linux-gnu /lib/i386-linux-gnu /usr/lib32)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")

if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  find_program(ROBOT_I386_EMULATOR NAMES qemu-i386-static qemu-i386 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ROBOT_I386_EMULATOR})
endif()
