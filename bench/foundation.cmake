# One encoder query against the simulated board beside the bare system calls it needs.
add_executable(wheel_query_bench wheel_query_bench.cpp
  $<TARGET_OBJECTS:robot_state> $<TARGET_OBJECTS:device_path> $<TARGET_OBJECTS:line_util>
  $<TARGET_OBJECTS:wheel_port>)
target_link_libraries(wheel_query_bench PRIVATE robot_common robot_sim_lib)
