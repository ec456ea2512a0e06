# Vision: the seesaw detector's analysis beside a minimal vectorised reference.
if(TARGET seesaw_analysis)
  robot_bench(seesaw_analysis_bench SOURCES seesaw_analysis_bench.cpp LIBS seesaw_analysis)
endif()
