# cmake -DGENERATOR=<rule data generator> -DFOLDER=<folder> -P engine_rule_data.cmake
# Generates geoip.dat and geosite.dat in FOLDER unless both are there already,
# so rule files the user put there are never replaced.
if(EXISTS "${FOLDER}/geoip.dat" AND EXISTS "${FOLDER}/geosite.dat")
  return()
endif()
execute_process(COMMAND "${GENERATOR}" "${FOLDER}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "rule data generation failed: ${result}")
endif()
