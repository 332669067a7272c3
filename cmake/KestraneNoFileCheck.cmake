# cmake -DSOURCES=file;... -DSTAMP=file -P KestraneNoFileCheck.cmake
#
# Fails when one of SOURCES includes a header of files, descriptors or processes (the
# POSIX and Linux ones, C's stdio, Qt's file classes); else touches STAMP. The INI
# format's library runs it before it compiles: the format works on bytes in memory, and
# reading and saving files is the file layer's. Its memory comes from anonymous
# mappings (sys/mman.h, in largememory.cpp alone), which no file backs.
set(forbidden
  "unistd\\.h" "fcntl\\.h" "dirent\\.h" "poll\\.h" "pwd\\.h" "grp\\.h" "spawn\\.h"
  "(c?stdio)(\\.h)?" "sys/[a-z_/]+\\.h" "linux/[a-z_/]+\\.h"
  "Q(File|FileInfo|FileDevice|Dir|DirIterator|SaveFile|TemporaryFile|TemporaryDir|LockFile|IODevice|Process|StandardPaths|Settings)")
list(JOIN forbidden "|" alternatives)
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    if(line MATCHES "<(${alternatives})>")
      set(header "${CMAKE_MATCH_1}")
      if(header STREQUAL "sys/mman.h" AND source MATCHES "/largememory\\.cpp$")
        continue()
      endif()
      message(FATAL_ERROR "${source} includes <${header}>: the INI format touches no file "
        "(reading and saving files is ini/file's)")
    endif()
  endforeach()
endforeach()
file(TOUCH "${STAMP}")
