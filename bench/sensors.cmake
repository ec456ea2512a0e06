# Sensors: one ultrasonic query beside the bare system-call loop (Google Benchmark), and the
# CPU share of the polling task and the compass tracker (a program; run it by hand).
robot_bench(sonar_query_bench SOURCES sonar_query_bench.cpp
  OBJECTS robot_state device_path line_util sonar_read)
robot_bench(sensor_cpu_bench SOURCES sensor_cpu_bench.cpp
  OBJECTS robot_state device_path line_util sonar_read sonar_mean heading_map compass_link)
