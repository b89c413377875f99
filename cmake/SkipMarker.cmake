# The line a test runner prints when cases were skipped and none failed; CTest reports a test
# whose output holds it as skipped (TEV_SKIP_MARKER_REGEX is its SKIP_REGULAR_EXPRESSION).
set(TEV_SKIP_MARKER "Skipped, and nothing failed:")
set(TEV_SKIP_MARKER_REGEX "Skipped, and nothing failed:")

# Where and why GoogleTest skipped cases in `output` ("file:line: Skipped" and the reason on the
# next line, as its brief output gives them); empty when nothing was skipped.
function(tev_skipped_cases output result)
  string(REGEX MATCHALL "[^\n]+: Skipped\n[^\n]*" found "${output}")
  set(skips "")
  foreach(skip IN LISTS found)
    string(REPLACE "\n" " " skip "${skip}")
    list(APPEND skips "${skip}")
  endforeach()
  if(NOT skips AND output MATCHES "\\[  SKIPPED \\] [0-9]+ tests?")
    set(skips "${CMAKE_MATCH_0}")
  endif()
  set(${result} "${skips}" PARENT_SCOPE)
endfunction()

function(tev_report_skipped skips)
  list(JOIN skips "; " text)
  message("${TEV_SKIP_MARKER} ${text}")
endfunction()
