# Adds the bench to a build whose top-level CMakeLists does not add it (yet).
# bench/run passes this file as CMAKE_PROJECT_INCLUDE: it runs right after the
# top-level project() and defers the bench to the end of the top-level file,
# where every target it links is known. A deferred call may not add a
# subdirectory, so bench/CMakeLists.txt is included instead; it takes its paths
# from its own folder for that reason. Nothing happens once the top level adds
# the bench itself.
function(kestro_attach_bench)
  if(NOT TARGET kestro_bench)
    include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CMakeLists.txt)
  endif()
endfunction()

cmake_language(DEFER CALL kestro_attach_bench)
