# Where `cmake --install` puts things, for every directory's own install rules.
#
# The decryption library is private to the programs: it lives in <libdir>/kestro
# (kestro_pkglibdir), and the RUNPATH of each program that uses it names that folder
# relative to $ORIGIN. kestro-pack, which links it, and the load by bare name in kestro
# and kestro-cli find it there wherever the tree is unpacked (a dlopen by bare name
# searches the RUNPATH of the program that calls it). The loader never takes it from the
# current directory.
#
# The programs are linked with this RUNPATH from the start (BUILD_WITH_INSTALL_RPATH) and
# the build tree gets the same folder, holding a link to bin/librk640Enc.so
# (rk640enc/CMakeLists.txt). Rewriting the RUNPATH at install time instead would make
# CMake pad the build tree's RUNPATH with empty entries, and the dynamic loader reads an
# empty entry as the current directory.
include(GNUInstallDirs)

set(KESTRO_INSTALL_PKGLIBDIR ""
    CACHE STRING "Private library folder of the programs below the prefix; default <libdir>/kestro")
set(kestro_pkglibdir "${KESTRO_INSTALL_PKGLIBDIR}")
if(NOT kestro_pkglibdir)
  set(kestro_pkglibdir "${CMAKE_INSTALL_LIBDIR}/kestro")
endif()
set(KESTRO_INSTALL_UDEVRULESDIR "lib/udev/rules.d"
    CACHE STRING "udev rules folder, below the prefix (or absolute)")

cmake_path(ABSOLUTE_PATH kestro_pkglibdir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
           OUTPUT_VARIABLE kestro_full_pkglibdir)
# The private library folder as the programs name it, relative to their own.
file(RELATIVE_PATH kestro_bin_to_pkglib "${CMAKE_INSTALL_FULL_BINDIR}" "${kestro_full_pkglibdir}")
# The same folder in the build tree, beside bin/.
cmake_path(SET kestro_build_pkglib NORMALIZE
           "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${kestro_bin_to_pkglib}")

# The programs that go to <bindir>.
set(kestro_programs kestro kestro-cli kestro-pack kestro-sim)

# kestro_install_program(TARGET): TARGET is installed to <bindir>.
function(kestro_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# kestro_use_private_library(TARGET): TARGET finds librk640Enc.so in the private folder.
function(kestro_use_private_library target)
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH "$ORIGIN/${kestro_bin_to_pkglib}"
    BUILD_WITH_INSTALL_RPATH ON)
endfunction()
