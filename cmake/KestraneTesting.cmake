# kestrane_add_qtest(NAME SOURCES file... LIBS target... [ENV VAR=value...] [LABELS label...] [COST seconds])
# One Qt Test executable per test file, registered with CTest and run headless.
#
# kestrane_add_qtest_run(NAME TARGET executable [ARGS arg...] [ENV VAR=value...] [LABELS label...] [COST seconds])
# One more registration of a test executable, with its own arguments and environment.
#
# kestrane_test_tier(NAME... LABELS label... [COST seconds])
# The tier of tests registered with add_test directly.
#
# Every test is in one tier, its label (`ctest -L unit`): unit (the default: fast, no
# display, no package), faults (saves under kills, power cuts and full disks), desktop
# (a real display server or scaled screen), package (builds or installs the package),
# fleet (the Ansible collection: its sanity tests and playbooks over SSH).
# COST is about the seconds a run takes on a loaded machine: a fresh tree starts the
# costliest first, so that they do not finish last.

set(KESTRANE_TEST_TIERS unit faults desktop package fleet)

function(kestrane_test_tier)
  cmake_parse_arguments(ARG "" "COST" "LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  foreach(label IN LISTS ARG_LABELS)
    if(NOT label IN_LIST KESTRANE_TEST_TIERS)
      message(FATAL_ERROR "Test tier '${label}' is none of ${KESTRANE_TEST_TIERS}")
    endif()
  endforeach()
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES LABELS "${ARG_LABELS}")
  set_property(GLOBAL APPEND PROPERTY KESTRANE_TIERED_TESTS ${ARG_UNPARSED_ARGUMENTS})
  if(ARG_COST)
    set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()

function(_kestrane_test_properties name)
  cmake_parse_arguments(ARG "" "COST" "ENV;LABELS" ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRANE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;${ARG_ENV}"
    TIMEOUT 300)
  kestrane_test_tier(${name} LABELS ${ARG_LABELS} COST ${ARG_COST})
endfunction()

function(kestrane_add_qtest name)
  cmake_parse_arguments(ARG "" "COST" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test kestrane_warnings ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  _kestrane_test_properties(${name} ENV ${ARG_ENV} LABELS ${ARG_LABELS} COST ${ARG_COST})
endfunction()

function(kestrane_add_qtest_run name)
  cmake_parse_arguments(ARG "" "TARGET;COST" "ARGS;ENV;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_TARGET} ${ARG_ARGS})
  _kestrane_test_properties(${name} ENV ${ARG_ENV} LABELS ${ARG_LABELS} COST ${ARG_COST})
endfunction()
