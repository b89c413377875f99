# Runs a GoogleTest executable whole, as one CTest test, and tells CTest when a case was skipped:
# cmake -DTEST_EXECUTABLE=<path> -P RunWhole.cmake
# A skipped case must show as skipped, yet a skip in one case must never hide a failure in
# another, and CTest's SKIP_REGULAR_EXPRESSION wins over the exit status. So the marker that the
# test's property looks for is printed here, and only when every case that ran passed.
include(${CMAKE_CURRENT_LIST_DIR}/SkipMarker.cmake)
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_brief=1
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} failed (${result})")
endif()
tev_skipped_cases("${output}" skipped)
if(skipped)
  tev_report_skipped("${skipped}")
endif()
