# Precompiled headers for the trees that are built whole again and again (dev, asan): the standard
# library, JSON and GoogleTest are most of what every unity batch parses. One header is compiled per
# kind of code and shared by every target of that kind, since a header precompiled per target
# costs more than it saves. GCC takes a precompiled header only where the position-independence
# matches, so the libraries (-fPIC) and the test executables (-fPIE) have one each; and only where
# the macros it read are the same, so every target that takes one compiles with -pthread (which
# defines _REENTRANT), as GLib's and PulseAudio's compile flags ask for anyway.
option(TEV_PRECOMPILED_HEADERS "Compile the common headers once for all targets" OFF)

set(tev_pch_common
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <string> <string_view> <thread> <utility> <vector> <nlohmann/json.hpp>)

if(TEV_PRECOMPILED_HEADERS)
  # ccache caches a compile that reads a precompiled header only when told to trust its macros and
  # time stamps; without this every such compile would miss.
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
                                          ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()

  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tev_pch/pch.cpp CONTENT "")

  add_library(tev_pch_library OBJECT ${CMAKE_BINARY_DIR}/tev_pch/pch.cpp)
  target_compile_options(tev_pch_library PRIVATE -pthread)
  target_link_libraries(tev_pch_library PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(tev_pch_library PRIVATE ${tev_pch_common})

  if(TEV_BUILD_TESTS)
    add_library(tev_pch_test OBJECT ${CMAKE_BINARY_DIR}/tev_pch/pch.cpp)
    set_target_properties(tev_pch_test PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(tev_pch_test PRIVATE -fPIE -pthread)
    # GoogleTest's targets carry the definitions its headers read; every test links them.
    target_link_libraries(tev_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
    target_precompile_headers(tev_pch_test PRIVATE ${tev_pch_common} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endif()

# Gives `target` the shared precompiled header of its kind (library or test). A target that defines
# something those headers read (NDEBUG) must not take it: its own definitions would not apply.
function(tev_use_precompiled_headers target kind)
  if(TEV_PRECOMPILED_HEADERS AND TARGET tev_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM tev_pch_${kind})
    target_compile_options(${target} PRIVATE -pthread)
  endif()
endfunction()
