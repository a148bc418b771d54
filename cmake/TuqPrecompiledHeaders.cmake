# Precompiled headers for the heavy third-party headers: parsing nlohmann/json
# and GoogleTest/GoogleMock is most of the work of compiling a small source.
# Each header is built once per configuration, by a target of its own, and
# every library or test program of that kind reuses it.
#
# Off by default under a compiler launcher such as ccache: an object made with
# a precompiled header can only be reused by a tree that has the same one.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(_tuq_pch_default OFF)
else()
  set(_tuq_pch_default ON)
endif()
option(TUQ_PRECOMPILE_HEADERS "Precompile the heavy third-party headers" ${_tuq_pch_default})

set(TUQ_PCH_LIBRARY_HEADERS
    <algorithm> <array> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
    <span> <string> <string_view> <utility> <vector> <nlohmann/json.hpp>)
set(TUQ_PCH_TEST_HEADERS ${TUQ_PCH_LIBRARY_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

if(TUQ_PRECOMPILE_HEADERS)
  set(_tuq_pch_source ${CMAKE_BINARY_DIR}/generated/tuq_pch.cpp)
  # Written only when its text differs: a new time stamp on every configure
  # would rebuild the objects that carry the headers, each time the program
  # starts through scripts/run.
  file(CONFIGURE OUTPUT ${_tuq_pch_source} CONTENT "// Only carries the precompiled header.\n")
  add_library(tuq_pch_library OBJECT ${_tuq_pch_source})
  target_link_libraries(tuq_pch_library PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(tuq_pch_library PRIVATE ${TUQ_PCH_LIBRARY_HEADERS})
  if(TUQ_BUILD_TESTS)
    add_library(tuq_pch_tests OBJECT ${_tuq_pch_source})
    target_link_libraries(tuq_pch_tests PRIVATE nlohmann_json::nlohmann_json GTest::gmock)
    target_compile_options(tuq_pch_tests PRIVATE ${TUQ_TEST_COMPILE_OPTIONS})
    target_precompile_headers(tuq_pch_tests PRIVATE ${TUQ_PCH_TEST_HEADERS})
  endif()
endif()

# tuq_precompile_headers(<target> LIBRARY|TEST)
#
# The target must compile with the options and definitions of the other
# libraries (LIBRARY) or test programs (TEST); definitions of its own that the
# headers do not read may be added. Not for the desktop program's targets,
# whose GTK flags differ. Test programs come through tuq_test_program.
function(tuq_precompile_headers target kind)
  if(NOT TUQ_PRECOMPILE_HEADERS)
    return()
  endif()
  if(kind STREQUAL "LIBRARY")
    target_precompile_headers(${target} REUSE_FROM tuq_pch_library)
  elseif(kind STREQUAL "TEST")
    target_precompile_headers(${target} REUSE_FROM tuq_pch_tests)
  else()
    message(FATAL_ERROR "tuq_precompile_headers: kind must be LIBRARY or TEST, not ${kind}")
  endif()
endfunction()
