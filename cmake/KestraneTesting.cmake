# kestrane_add_qtest(NAME SOURCES file... LIBS target... [ENV VAR=value...])
# One Qt Test executable per test file, registered with CTest and run headless.
#
# kestrane_add_qtest_run(NAME TARGET executable [ARGS arg...] [ENV VAR=value...])
# One more registration of a test executable, with its own arguments and environment.

function(_kestrane_test_properties name)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRANE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;${ARGN}"
    TIMEOUT 300)
endfunction()

function(kestrane_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test kestrane_warnings ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  _kestrane_test_properties(${name} ${ARG_ENV})
endfunction()

function(kestrane_add_qtest_run name)
  cmake_parse_arguments(ARG "" "TARGET" "ARGS;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_TARGET} ${ARG_ARGS})
  _kestrane_test_properties(${name} ${ARG_ENV})
endfunction()
