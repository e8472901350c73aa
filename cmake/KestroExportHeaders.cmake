# kestro_export_headers(TARGET FOLDER): TARGET's headers are included as
# "FOLDER/name.h", and only through TARGET.
#
# The folder of the calling CMakeLists.txt is linked (a symbolic link, so edits
# stay live) as FOLDER into an include directory of TARGET's own under the build
# tree. That directory is TARGET's include path: a library hands it on to whoever
# links it (INTERFACE for an interface library, PUBLIC otherwise); a program
# keeps it to itself. Nothing else of the source tree is on the path, so a file
# sees the headers of its own folder and of what its target links, and an
# include of any other folder fails to compile.
function(kestro_export_headers target folder)
  set(dir ${CMAKE_BINARY_DIR}/exported_headers/${target})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${CMAKE_CURRENT_LIST_DIR} ${dir}/${folder} RESULT result SYMBOLIC)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "kestro_export_headers: cannot link ${dir}/${folder} "
                        "to ${CMAKE_CURRENT_LIST_DIR}: ${result}")
  endif()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${dir})
endfunction()
