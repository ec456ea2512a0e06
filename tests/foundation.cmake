# Foundation: shared state, serial line helpers, device paths, wheel board, and the
# encoder monitor and wheel stop programs end to end.
add_library(test_support STATIC support/program_runner.cpp)
target_link_libraries(test_support PUBLIC robot_common util)

# The public headers must be usable from C.
add_library(c_header_check OBJECT support/c_header_check.c)
target_link_libraries(c_header_check PRIVATE robot_common)
target_compile_options(c_header_check PRIVATE -Wstrict-prototypes -pedantic)

robot_test(line_util_test SOURCES line_util_test.cpp
  OBJECTS robot_state device_path line_util LIBS util)
robot_test(wheel_port_test SOURCES wheel_port_test.cpp wheel_drive_test.cpp
  OBJECTS robot_state device_path line_util wheel_port wheel_drive)
robot_test(wheelmon_test SOURCES wheelmon_test.cpp LIBS test_support)
add_dependencies(wheelmon_test wheelmon wheelmon_halt)
robot_test(robot_sim_test SOURCES robot_sim_test.cpp LIBS test_support)
add_dependencies(robot_sim_test robot_sim)
