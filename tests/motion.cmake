# Motion: motor driver packets, the motion tasks' decisions and loop, drive_probe.
robot_test(drive_packet_test SOURCES drive_packet_test.cpp OBJECTS drive_packet fault_text LIBS util)
robot_test(drive_packet_status4_test SOURCES drive_packet_status4_test.cpp
  OBJECTS drive_packet_status4 LIBS util)
robot_test(drive_step_test SOURCES drive_step_test.cpp OBJECTS drive_task robot_state drive_packet)
robot_test(drive_task_test SOURCES drive_task_test.cpp
  OBJECTS drive_task drive_packet robot_state LABELS threads)
robot_test(drive_probe_test SOURCES drive_probe_test.cpp LIBS test_support LABELS threads)
add_dependencies(drive_probe_test drive_probe robot_sim)

