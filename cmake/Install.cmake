# Installing the library: the shared libraries (versioned, with sonames), the public headers and
# the host and toolkit headers they include, kmm, a CMake package and a pkg-config file. The
# build tree is left as it is: everything still lands in bin/ and lib/ there.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(krvid10n_libraries krhost krkrn10n krdis10n krvid10n)
foreach(lib ${krvid10n_libraries})
  if(TARGET ${lib})
    # Each library finds the others beside it, wherever the prefix is.
    set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}
                          SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
if(TARGET kmm)
  set_target_properties(kmm PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS kmm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The public headers and every header of ours they include, found by following the includes, so
# that a header gaining an include is installed without a list to keep.
set(header_dirs ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/toolkit/include)
file(GLOB layer_include_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/host/*/include)
list(APPEND header_dirs ${layer_include_dirs})
set(pending krvid10n.h krvid10n_graph.h krkrn10n.h krdis10n.h)
set(seen)
while(pending)
  list(POP_FRONT pending name)
  if(name IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${name})
  foreach(dir ${header_dirs})
    if(EXISTS ${dir}/${name})
      get_filename_component(subdir ${name} DIRECTORY)
      install(FILES ${dir}/${name} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${subdir})
      file(STRINGS ${dir}/${name} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" included "${line}")
        list(APPEND pending ${included})
      endforeach()
      break()
    endif()
  endforeach()
endwhile()

# find_package(KRVID10N) gives KRVID10N::krvid10n (and the libraries under it, and kmm).
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KRVID10N)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KRVID10NConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/KRVID10NConfig.cmake
                              INSTALL_DESTINATION ${package_dir}
                              PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR
                                        CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/KRVID10NConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/KRVID10NConfig.cmake
              ${PROJECT_BINARY_DIR}/package/KRVID10NConfigVersion.cmake
        DESTINATION ${package_dir})
configure_file(${PROJECT_SOURCE_DIR}/cmake/krvid10n.pc.in ${PROJECT_BINARY_DIR}/package/krvid10n.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/krvid10n.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# scripts/package.sh: a .deb of the installed files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krvid10n)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KRVID10N multimedia library, its headers and the kmm tool")
set(CPACK_PACKAGE_CONTACT "KRVID10N developers <krvid10n@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The system libraries it needs (FFmpeg, ALSA, the C++ runtime) read from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# The example program built against an installed copy, both through find_package and through
# pkg-config, from a clean prefix.
if(KRVID10N_TESTS AND TARGET kmm)
  add_test(NAME install_example
           COMMAND ${PROJECT_SOURCE_DIR}/examples/check-install.sh ${PROJECT_BINARY_DIR}
                   ${CMAKE_CXX_COMPILER} ${CMAKE_C_COMPILER} "${CMAKE_C_FLAGS}"
                   "${CMAKE_EXE_LINKER_FLAGS}")
  set_tests_properties(install_example PROPERTIES TIMEOUT 600)
endif()
