# tuq_library(<name> [PUBLIC deps...] [TEST_DEPS deps...] [TESTS_APART files...])
#
# Builds lib/<name>/src/*.cpp into the static library tuq::<name> and, when
# lib/<name>/tests/*_test.cpp exist, one GoogleTest executable
# tuq_<name>_tests registered with CTest. TESTS_APART: test sources compiled
# each on its own (see tuq_test_program).
function(tuq_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;TEST_DEPS;TESTS_APART" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(tuq_${name} STATIC ${srcs})
  add_library(tuq::${name} ALIAS tuq_${name})
  target_include_directories(tuq_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(tuq_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  tuq_precompile_headers(tuq_${name} LIBRARY)

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND TUQ_BUILD_TESTS)
    add_executable(tuq_${name}_tests ${tests})
    target_link_libraries(tuq_${name}_tests PRIVATE tuq_${name} ${ARG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    tuq_test_program(tuq_${name}_tests APART ${ARG_TESTS_APART})
    gtest_discover_tests(tuq_${name}_tests DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS ${name} TIMEOUT 600)
  endif()
endfunction()
