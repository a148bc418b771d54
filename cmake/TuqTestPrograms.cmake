# Options for the test programs' own sources, after the build type's. The
# libraries they test keep the build type's optimisation; CI builds the tests
# themselves with -O0, which halves their compile time and costs the runs
# little, since the work they wait for is in the libraries.
set(TUQ_TEST_COMPILE_OPTIONS "" CACHE STRING
    "Compile options for the test programs' own sources (a list, e.g. -O0)")


# The test programs' sources are compiled several to a unit: each test source
# includes the same GoogleTest, GoogleMock and library headers, and parsing
# those once for eight sources instead of eight times is most of what a clean
# build of the tests costs. 0 or 1 compiles each source on its own (quicker to
# rebuild after touching one test). A source whose file-local names clash
# with another's of the same program is named in APART and compiled alone.
set(TUQ_TEST_UNITY_BATCH_SIZE 8 CACHE STRING
    "Test sources compiled together in one unit (0 or 1: each on its own)")

# tuq_test_program(<target> [OWN_FLAGS] [OPTIMISED] [APART sources...]): a
# GoogleTest program or a test fixture of ours. OWN_FLAGS for one whose flags
# differ from the test programs' (GTK, or no GoogleTest), which cannot share
# their precompiled header. OPTIMISED for a fixture whose own code the long
# runs wait for (the sync simulation and the fake server it talks to): it
# keeps the build type's optimisation instead of TUQ_TEST_COMPILE_OPTIONS.
# APART: sources compiled each on its own, outside the shared units
# (relative to the calling directory).
function(tuq_test_program target)
  cmake_parse_arguments(ARG "OWN_FLAGS;OPTIMISED" "" "APART" ${ARGN})
  if(NOT ARG_OPTIMISED)
    target_compile_options(${target} PRIVATE ${TUQ_TEST_COMPILE_OPTIONS})
  endif()
  if(TUQ_TEST_UNITY_BATCH_SIZE GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TUQ_TEST_UNITY_BATCH_SIZE})
    if(ARG_APART)
      set_source_files_properties(${ARG_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  if(NOT ARG_OWN_FLAGS)
    tuq_precompile_headers(${target} TEST)
  endif()
endfunction()
