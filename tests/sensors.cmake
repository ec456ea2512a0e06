# Sensors: ultrasonic ranging, the compass link, heading calibration, the compass probe.
robot_test(sonar_read_test SOURCES sonar_read_test.cpp
  OBJECTS robot_state device_path line_util sonar_read sonar_mean)
robot_test(sonar_test_form_test SOURCES sonar_test_form_test.cpp
  OBJECTS robot_state device_path line_util sonar_test_form)
target_compile_definitions(sonar_test_form_test PRIVATE ROBOT_SONAR_TEST_FORM)
robot_test(heading_map_test SOURCES heading_map_test.cpp OBJECTS robot_state heading_map)
robot_test(compass_link_test SOURCES compass_link_test.cpp compass_tracker_test.cpp
  OBJECTS robot_state device_path line_util heading_map compass_link)
robot_test(compass_probe_test SOURCES compass_probe_test.cpp LIBS test_support)
add_dependencies(compass_probe_test compass_probe)
robot_test(sonar_poll_test SOURCES sonar_poll_test.cpp LIBS test_support)
add_dependencies(sonar_poll_test sensor_watch)

