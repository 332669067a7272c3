# kestrane_add_qtest(NAME SOURCES file... LIBS target...)
# One Qt Test executable per test file, registered with CTest and run headless.
function(kestrane_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test kestrane_warnings ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRANE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;${ARG_ENV}"
    TIMEOUT 300)
endfunction()
