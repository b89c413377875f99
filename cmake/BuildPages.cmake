# Builds the pages into web/dist when they are missing or older than any of their sources, with
# `npm ci` first when web/node_modules is missing or older than the lock file. Run by the build
# on every pass (cmake -P), so it decides by itself whether anything needs doing; the time stamp
# it leaves is web/dist/index.html, which every pages build rewrites.
#
# In: WEB_DIR (the web folder), NPM (the npm program).
cmake_minimum_required(VERSION 3.25)

set(dist_index ${WEB_DIR}/dist/index.html)
set(install_stamp ${WEB_DIR}/node_modules/.install-stamp)

# The dev and asan trees may build at once; both write the one web/dist.
file(LOCK ${WEB_DIR}/.pages-build.lock GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "Cannot lock ${WEB_DIR}/.pages-build.lock: ${lock_result}")
endif()

function(run_npm)
  execute_process(COMMAND ${NPM} ${ARGN} WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "`npm ${ARGN}` in ${WEB_DIR} failed (${result}). The application embeds "
                        "the built pages: fix the error above, or build them by hand with "
                        "`cd web && npm ci && npm run build`.")
  endif()
endfunction()

if(NOT EXISTS ${install_stamp} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${install_stamp})
  message(STATUS "Installing the pages' packages (npm ci)")
  run_npm(ci --no-audit --no-fund)
  file(TOUCH ${install_stamp})
endif()

set(stale FALSE)
if(NOT EXISTS ${dist_index})
  set(stale TRUE)
else()
  file(GLOB_RECURSE sources LIST_DIRECTORIES false ${WEB_DIR}/src/* ${WEB_DIR}/public/*
       ${WEB_DIR}/licenses/* ${WEB_DIR}/prerender/*)
  file(GLOB top_level LIST_DIRECTORIES false ${WEB_DIR}/*)
  list(FILTER top_level EXCLUDE REGEX "/\\.[^/]*$")
  foreach(source IN LISTS sources top_level)
    # IS_NEWER_THAN is also true for equal times: a tie rebuilds rather than risk stale pages.
    if("${source}" IS_NEWER_THAN "${dist_index}")
      set(stale TRUE)
      break()
    endif()
  endforeach()
endif()

if(stale)
  message(STATUS "Building the pages (npm run build)")
  run_npm(run build)
  if(NOT EXISTS ${dist_index})
    message(FATAL_ERROR "`npm run build` left no ${dist_index}")
  endif()
endif()
