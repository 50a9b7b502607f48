# Configures the tree with the Ninja generator and has Ninja read every rule without building.
# Run as: cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P ninja_generates.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -G Ninja -S "${SOURCE_DIR}" -B "${WORK_DIR}"
  RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE configure_errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring for Ninja failed:\n${configure_errors}")
endif()
execute_process(COMMAND ninja -C "${WORK_DIR}" -n
  RESULT_VARIABLE dry_run OUTPUT_QUIET ERROR_VARIABLE ninja_errors)
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT dry_run EQUAL 0)
  message(FATAL_ERROR "Ninja refused the build:\n${ninja_errors}")
endif()
