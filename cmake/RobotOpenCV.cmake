# OpenCV 4 for the seesaw detector (core, imgproc, imgcodecs, highgui). Debian's split
# development packages carry no CMake or pkg-config file, so headers and libraries are looked
# up directly (this works with libopencv-dev too). Sets ROBOT_HAVE_OPENCV and, when found,
# the interface target robot_opencv; without OpenCV the detector and its tests are left out.
find_path(ROBOT_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
set(robot_opencv_libs)
foreach(component core imgproc imgcodecs highgui)
  find_library(ROBOT_OPENCV_${component}_LIBRARY opencv_${component})
  if(ROBOT_OPENCV_${component}_LIBRARY)
    list(APPEND robot_opencv_libs ${ROBOT_OPENCV_${component}_LIBRARY})
  else()
    set(ROBOT_OPENCV_INCLUDE_DIR ROBOT_OPENCV_INCLUDE_DIR-NOTFOUND)
  endif()
endforeach()

if(ROBOT_OPENCV_INCLUDE_DIR)
  set(ROBOT_HAVE_OPENCV ON)
  add_library(robot_opencv INTERFACE)
  target_include_directories(robot_opencv SYSTEM INTERFACE ${ROBOT_OPENCV_INCLUDE_DIR})
  target_link_libraries(robot_opencv INTERFACE ${robot_opencv_libs})
else()
  set(ROBOT_HAVE_OPENCV OFF)
  message(STATUS "OpenCV not found: the seesaw detector is not built")
endif()
