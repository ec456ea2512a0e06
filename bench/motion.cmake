# Motion: the work of one control pass against the simulated drivers (Google Benchmark),
# the control period as the drivers see it over a long run, and the motion accuracy table
# (the last two are programs that print their figures; run them by hand).
robot_bench(drive_pass_bench SOURCES drive_pass_bench.cpp
  OBJECTS robot_state drive_packet drive_task)
robot_bench(drive_period_bench SOURCES drive_period_bench.cpp
  OBJECTS robot_state drive_packet drive_task)
robot_bench(drive_accuracy_bench SOURCES drive_accuracy_bench.cpp
  OBJECTS robot_state drive_packet drive_task)
