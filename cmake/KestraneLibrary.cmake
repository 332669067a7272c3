# kestrane_add_library(NAME SOURCES file... [PUBLIC target...] [PRIVATE target...] [STRICT])
#
# The static library kestrane_NAME and its alias kestrane::NAME: headers included from
# the tree's root ("platform/base/exceptions.h"), no implicit casts from ASCII in any
# target that uses it, and our warnings linked PRIVATE (STRICT: the narrowing ones too).
function(kestrane_add_library name)
  cmake_parse_arguments(ARG "STRICT" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(kestrane_${name} STATIC ${ARG_SOURCES})
  add_library(kestrane::${name} ALIAS kestrane_${name})
  target_include_directories(kestrane_${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(kestrane_${name} PUBLIC QT_NO_CAST_FROM_ASCII)
  if(ARG_STRICT)
    set(warnings kestrane_strict_warnings)
  else()
    set(warnings kestrane_warnings)
  endif()
  target_link_libraries(kestrane_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${warnings} ${ARG_PRIVATE})
endfunction()
