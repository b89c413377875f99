# Imported targets for the Debian packages the project uses. Platform targets link these PRIVATE.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(tl-expected REQUIRED)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libswresample libavutil)
pkg_check_modules(POCKETSPHINX REQUIRED IMPORTED_TARGET pocketsphinx sphinxbase)
# Debian's sphinxbase.pc names /usr/include/sphinxbase, which the package does not install;
# CMake refuses an imported target with a missing include folder.
get_target_property(tev_ps_includes PkgConfig::POCKETSPHINX INTERFACE_INCLUDE_DIRECTORIES)
list(FILTER tev_ps_includes EXCLUDE REGEX "^/usr/include/sphinxbase$")
set_target_properties(PkgConfig::POCKETSPHINX PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${tev_ps_includes}")
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tev_asio INTERFACE)
target_include_directories(tev_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tev_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tev_asio INTERFACE Threads::Threads)

include(${CMAKE_CURRENT_LIST_DIR}/SkipMarker.cmake)

# Python's unittest ends its report with "OK (skipped=N)" when cases were skipped and none failed:
# called once in a folder of Python test runners, this has CTest report each of them as skipped
# then. It runs when the folder's file is done, so it covers every test the file adds.
function(tev_report_unittest_skips)
  cmake_language(DEFER CALL tev_mark_unittest_skips_)
endfunction()
function(tev_mark_unittest_skips_)
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} SKIP_REGULAR_EXPRESSION existing)
    if(NOT existing)
      set_tests_properties(${test} PROPERTIES SKIP_REGULAR_EXPRESSION "\nOK \\(skipped=[0-9]+")
    endif()
  endforeach()
endfunction()

# Records a test executable under its label, so that a tree can build only the tests it runs
# (`cmake --build --target tests-unit`).
function(tev_register_test target label)
  set_property(GLOBAL APPEND PROPERTY TEV_TESTS_${label} ${target})
endfunction()

# Adds a GoogleTest executable registered with CTest under one label:
# unit (no services), integration (test-env services), gui (Xvfb + WebKitGTK). SERIAL runs each
# test alone, for tests that read state the whole test session shares. A unit executable is one
# test; ISOLATED runs each of its cases in a process of its own, for cases that need a fresh one;
# SHARDS <n> splits its cases among n tests (<name>.shard<i>of<n>, GoogleTest's sharding), which
# run side by side, for an executable whose cases take minutes of computation.
function(tev_add_test name)
  cmake_parse_arguments(T "SERIAL;ISOLATED" "LABEL;TIMEOUT;SHARDS" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  tev_use_precompiled_headers(${name} test)
  tev_register_test(${name} ${T_LABEL})
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_LABEL STREQUAL "unit" AND T_ISOLATED)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${name}>
                                  -P ${PROJECT_SOURCE_DIR}/cmake/RunEachCase.cmake)
    set_tests_properties(${name} PROPERTIES ${properties}
                         SKIP_REGULAR_EXPRESSION "${TEV_SKIP_MARKER_REGEX}")
  elseif(T_LABEL STREQUAL "unit" AND T_SHARDS)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR shard "${index} + 1")
      set(test ${name}.shard${shard}of${T_SHARDS})
      add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${name}>
                                    -P ${PROJECT_SOURCE_DIR}/cmake/RunWhole.cmake)
      set_tests_properties(${test} PROPERTIES ${properties}
                           SKIP_REGULAR_EXPRESSION "${TEV_SKIP_MARKER_REGEX}")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                   GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
    endforeach()
  elseif(T_LABEL STREQUAL "unit")
    # A unit test executable runs whole, as one test: its cases need no services and no process of
    # their own, and starting a process per case (with its sanitizer runtime and start-up) cost more
    # than the cases themselves. Its output names a failing case. A tree that does not build the
    # unit tests then has no test of theirs waiting for the build either.
    # A skipped case makes the whole test show as skipped, unless another case failed.
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${name}>
                                  -P ${PROJECT_SOURCE_DIR}/cmake/RunWhole.cmake)
    set_tests_properties(${name} PROPERTIES ${properties}
                         SKIP_REGULAR_EXPRESSION "${TEV_SKIP_MARKER_REGEX}")
  else()
    gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
