# kestrane_embed_version_info(TARGET TRANSLATION LLLLCCCC ENTRIES key value ...)
#
# Writes a version-information block with the given string table into an ELF section of
# TARGET, where the program's own reader finds it. The block is made at build time by
# kestrane-versiongen (resources/) and compiled in as a constant array placed in the
# section, so it needs no post-link step, survives strip and relinking, and stays in
# the file under --gc-sections. Values may not be empty (CMake drops empty list
# items) nor hold line breaks or semicolons.
function(kestrane_embed_version_info target)
  cmake_parse_arguments(ARG "" "TRANSLATION" "ENTRIES" ${ARGN})
  list(LENGTH ARG_ENTRIES count)
  math(EXPR odd "${count} % 2")
  if(odd OR NOT ARG_TRANSLATION)
    message(FATAL_ERROR "kestrane_embed_version_info: TRANSLATION and key/value pairs are needed")
  endif()

  set(content "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET ARG_ENTRIES ${index} key)
    list(GET ARG_ENTRIES ${next} value)
    string(APPEND content "${key}=${value}\n")
  endforeach()

  # Rewritten only when it changes, so a reconfigure does not relink the target.
  set(input "${CMAKE_CURRENT_BINARY_DIR}/${target}_versioninfo.txt")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_versioninfo.cpp")
  set(old "")
  if(EXISTS "${input}")
    file(READ "${input}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${input}" "${content}")
  endif()

  add_custom_command(OUTPUT "${output}"
    COMMAND kestrane-versiongen "${ARG_TRANSLATION}" "${input}" "${output}"
    DEPENDS kestrane-versiongen "${input}"
    COMMENT "Writing the version information of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
