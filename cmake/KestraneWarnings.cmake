# Warnings every target of ours links PRIVATE. Qt's headers come from imported targets,
# so they count as system headers and stay quiet.
option(KESTRANE_WERROR "Treat compiler warnings as errors" OFF)

add_library(kestrane_warnings INTERFACE)
target_compile_options(kestrane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wimplicit-fallthrough
  $<$<BOOL:${KESTRANE_WERROR}>:-Werror>)

# The engine also narrows nothing silently: a narrowing slip there corrupts bytes.
add_library(kestrane_strict_warnings INTERFACE)
target_link_libraries(kestrane_strict_warnings INTERFACE kestrane_warnings)
target_compile_options(kestrane_strict_warnings INTERFACE -Wconversion -Wsign-conversion)
