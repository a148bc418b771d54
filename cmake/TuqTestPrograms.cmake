# Options for the test programs' own sources, after the build type's. The
# libraries they test keep the build type's optimisation; CI builds the tests
# themselves with -O0, which halves their compile time and costs the runs
# little, since the work they wait for is in the libraries.
set(TUQ_TEST_COMPILE_OPTIONS "" CACHE STRING
    "Compile options for the test programs' own sources (a list, e.g. -O0)")

# tuq_test_program(<target> [OWN_FLAGS]): a GoogleTest program or a test
# fixture of ours. OWN_FLAGS for one whose flags differ from the test
# programs' (GTK, or no GoogleTest), which cannot share their precompiled
# header.
function(tuq_test_program target)
  cmake_parse_arguments(ARG "OWN_FLAGS" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${TUQ_TEST_COMPILE_OPTIONS})
  if(NOT ARG_OWN_FLAGS)
    tuq_precompile_headers(${target} TEST)
  endif()
endfunction()
