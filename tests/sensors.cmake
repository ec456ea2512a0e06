# Sensors: ultrasonic ranging, the compass link, heading calibration, the compass probe.
robot_test(sonar_read_test SOURCES sonar_read_test.cpp
  OBJECTS robot_state device_path line_util sonar_read sonar_mean)
robot_test(sonar_test_form_test SOURCES sonar_test_form_test.cpp
  OBJECTS robot_state device_path line_util sonar_test_form)
target_compile_definitions(sonar_test_form_test PRIVATE ROBOT_SONAR_TEST_FORM)
robot_test(heading_map_test SOURCES heading_map_test.cpp OBJECTS robot_state heading_map)
robot_test(compass_link_test SOURCES compass_link_test.cpp compass_tracker_test.cpp
  OBJECTS robot_state device_path heading_map compass_link)
robot_test(compass_probe_test SOURCES compass_probe_test.cpp LIBS test_support)
add_dependencies(compass_probe_test compass_probe)
robot_test(sonar_poll_test SOURCES sonar_poll_test.cpp LIBS test_support)
add_dependencies(sonar_poll_test sensor_watch)

# The sensor modules' public headers compile as C, as a control program written in C uses them.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/sensors_c_headers.c
"#include \"compass/compass_link.h\"
#include \"compass/heading_map.h\"
#include \"sonar/sonar_mean.h\"
#include \"sonar/sonar_read.h\"
int sensors_c_headers(void)
{
    struct ds_tracker t = {0, 0, 0, 0};
    struct sonar_tally s = {0, 0, 0, 0};
    sonar_tally_add(&s, sonar_read(1));
    return ds_track_step(&t, ds_get()) + heading_map() + sonar_mean(1) + sonar_tally_mean(&s);
}
")
add_library(sensors_c_headers OBJECT ${CMAKE_CURRENT_BINARY_DIR}/sensors_c_headers.c)
target_link_libraries(sensors_c_headers PRIVATE robot_common)
target_compile_options(sensors_c_headers PRIVATE -Wstrict-prototypes -pedantic)
