# Sound: tone values, tones and note files, the stand-in tone command, the playlist player.
robot_test(tone_values_test SOURCES tone_values_test.cpp OBJECTS tone_values)
robot_test(tone_play_test SOURCES tone_play_test.cpp OBJECTS robot_state tone tone_values)
robot_test(tone_tool_test SOURCES tone_tool_test.cpp LIBS test_support)
robot_test(tune_player_test SOURCES tune_player_test.cpp OBJECTS playlist tone_values LIBS test_support)
add_dependencies(tone_play_test sim_tool_beep)
add_dependencies(tone_tool_test sim_tool_beep)
add_dependencies(tune_player_test tune_player sim_tool_beep)
# Sensor board probes and their simulated devices.
robot_test(sensor_board_sim_test SOURCES sensor_board_sim_test.cpp)
robot_test(contact_probe_test SOURCES contact_probe_test.cpp LIBS test_support)
robot_test(code_probe_test SOURCES code_probe_test.cpp LIBS test_support)
add_dependencies(contact_probe_test contact_probe)
add_dependencies(code_probe_test code_probe)
