# Debian packages, one per install component (scripts/package.sh runs cpack in a build tree):
#
#   robot-modules  (i386 from cmake/i386.cmake, amd64 from a plain build): what goes onto the
#                  robot: the modules' library, its headers and pkg-config file, the test
#                  programs and robot_check, the control program reference. No simulator part:
#                  the stand-in sudo, beep and uvccapture are desk tools.
#   robot-desk     (amd64): the simulated robot robot_sim (its live view built in), its stand-in
#                  tools in libexec/robot-sim, the desk tools (robot_bytes, robot_scenarios), the
#                  shipped courses and scenarios.
#
# Depends are written out here, not guessed at packaging time; scripts/check-packages.sh
# compares them with what the packaged programs link (dpkg-shlibdeps) and fails on any
# difference, so a new library shows up in CI.

# The Debian architecture of what this tree builds.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|X86)$")
  set(robot_deb_arch i386)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(robot_deb_arch amd64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE robot_deb_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(ROBOT_PACKAGE_MAINTAINER "Robot modules maintainers <maintainers@robot-modules.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME robot-modules)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ROBOT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ROBOT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${robot_deb_arch})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The robot's package.
set(CPACK_DEBIAN_ROBOT_PACKAGE_NAME robot-modules)
set(CPACK_DEBIAN_ROBOT_PACKAGE_SECTION electronics)
if(ROBOT_STATIC_PROGRAMS)
  # The programs carry their C and C++ libraries; the library needs none at run time.
  set(robot_depends "")
else()
  # Debian 12's libraries as the build links them (floors from their symbols files).
  set(robot_depends "libc6 (>= 2.34), libgcc-s1 (>= 7), libstdc++6 (>= 5)")
  if(ROBOT_HAVE_OPENCV)
    string(APPEND robot_depends ", libopencv-core406 (>= 4.6.0+dfsg), libopencv-highgui406 (>= 4.6.0+dfsg)"
                                ", libopencv-imgcodecs406 (>= 4.6.0+dfsg), libopencv-imgproc406 (>= 4.6.0+dfsg)")
  endif()
endif()
set(CPACK_DEBIAN_ROBOT_PACKAGE_DEPENDS "${robot_depends}")
# The external tools the modules start: the camera's still through sudo, the speaker's tones.
set(CPACK_DEBIAN_ROBOT_PACKAGE_RECOMMENDS "sudo, uvccapture, beep")
set(robot_description "Device modules and test programs of the two-wheeled robot
On-board software of a two-wheeled autonomous robot: the device modules that a robot control
program links (librobot-modules.a with its headers under /usr/include/robot and the
pkg-config file robot-modules), for the wheel board, the motor drivers and their motion tasks,
the ultrasonic unit, the compass bridge, the camera and the speaker; and the test programs
that exercise one device each from the command line, with robot_check, which asks every
device once. The control program reference is in /usr/share/doc/robot-modules.")
if(robot_deb_arch STREQUAL "i386")
  string(APPEND robot_description "
The code built here targets i586 and up (no CMOV); Debian's own i386 libraries need an
i686.")
endif()
if(ROBOT_STATIC_PROGRAMS)
  string(APPEND robot_description "
The programs are statically linked: they need no C or C++ library on the robot, only
Linux 3.2 or newer.")
else()
  string(APPEND robot_description "
The programs need glibc 2.34 or newer.")
endif()
set(CPACK_DEBIAN_ROBOT_DESCRIPTION "${robot_description}")

# The desk's package.
set(CPACK_DEBIAN_DESK_PACKAGE_NAME robot-desk)
set(CPACK_DEBIAN_DESK_PACKAGE_SECTION electronics)
# One string: two would make a CMake list, and its ';' would land in the field.
string(CONCAT CPACK_DEBIAN_DESK_PACKAGE_DEPENDS
    "libc6 (>= 2.35), libcpp-httplib0.11 (>= 0.11.4+ds), libgcc-s1 (>= 3.0), libjpeg62-turbo (>= 1.3.1), "
    "libstdc++6 (>= 12)")
set(CPACK_DEBIAN_DESK_PACKAGE_SUGGESTS "robot-modules")
# robot_sim --time-scale preloads the clock library; without it that option alone is refused.
set(CPACK_DEBIAN_DESK_PACKAGE_RECOMMENDS "libfaketime")
set(CPACK_DEBIAN_DESK_DESCRIPTION "Simulated two-wheeled robot and desk tools
robot_sim presents every device of the robot (wheel board, motor drivers, ultrasonic unit,
compass bridge, sensor board) in a device directory of pseudo-terminals driven by a model of
the robot on a walled course, runs a program of robot-modules or a control program against
it, and serves a live view of the robot in a web browser; robot_scenarios runs scenario files
on it and writes JUnit reports. Its stand-ins for the camera tool, the tone tool and sudo are
kept in /usr/libexec/robot-sim, off the ordinary PATH.")

if(ROBOT_BUILD_SIM AND robot_deb_arch STREQUAL "amd64")
  set(CPACK_COMPONENTS_ALL robot desk)
else()
  set(CPACK_COMPONENTS_ALL robot)
endif()

include(CPack)
