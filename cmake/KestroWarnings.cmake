# kestro_warnings: the compiler warnings every target of ours is built with.
# Link it PRIVATE to each library, program, test and bench:
#
#   target_link_libraries(NAME PRIVATE kestro_warnings)
#
# PRIVATE keeps the flags off whoever links NAME in turn, and off the headers of
# Qt and GoogleTest, which come in as system includes. KESTRO_WERROR makes every
# warning an error.
#
# Included by the top-level CMakeLists.txt and by fuzz/CMakeLists.txt, a project
# of its own.
include_guard(GLOBAL)

option(KESTRO_WERROR "Treat warnings as errors" OFF)

add_library(kestro_warnings INTERFACE)
target_compile_options(kestro_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                 -Wnon-virtual-dtor -Woverloaded-virtual
                                                 $<$<BOOL:${KESTRO_WERROR}>:-Werror>)
