# kestrane_add_library(NAME SOURCES file... [PUBLIC target...] [PRIVATE target...] [STRICT])
#
# The static library kestrane_NAME and its alias kestrane::NAME: headers included by
# their path from the tree's root ("platform/base/exceptions.h"), no implicit casts
# from ASCII in any target that uses it, and our warnings linked PRIVATE (STRICT: the
# narrowing ones too).
#
# A library exports its own folder only: its include folder in the build holds one
# link, at the folder's path from the root, to the folder. So a file sees the headers
# of its own library and of the libraries it links, and an include of any other
# folder fails to compile: the layers of the link are the layers of the includes.
#
# kestrane_include_folder(TARGET PUBLIC|PRIVATE|INTERFACE)
# TARGET sees the headers of the current folder by their path from the root: how a
# library exports its folder, and how a program or a header-only target sees its own.
function(kestrane_include_folder target scope)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "${folder}" id)
  set(exported "${PROJECT_BINARY_DIR}/include/${id}")
  get_filename_component(parent "${exported}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${exported}/${folder}" SYMBOLIC)
  target_include_directories(${target} ${scope} "${exported}")
endfunction()

function(kestrane_add_library name)
  cmake_parse_arguments(ARG "STRICT" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(kestrane_${name} STATIC ${ARG_SOURCES})
  add_library(kestrane::${name} ALIAS kestrane_${name})
  kestrane_include_folder(kestrane_${name} PUBLIC)
  target_compile_definitions(kestrane_${name} PUBLIC QT_NO_CAST_FROM_ASCII)
  if(ARG_STRICT)
    set(warnings kestrane_strict_warnings)
  else()
    set(warnings kestrane_warnings)
  endif()
  target_link_libraries(kestrane_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${warnings} ${ARG_PRIVATE})
endfunction()
