# Installation and Debian packages.
#
# The programs go to bin/, the stand-in libmorvex.so to a private directory,
# lib/rig_tools/, which the programs find through their RUNPATH
# ($ORIGIN/../lib/rig_tools). An installed stand-in thus never shadows the
# maker's libmorvex.so in the system's library path, and LD_LIBRARY_PATH
# still comes first, so the maker's library is used when it is asked for.
set(RIG_TOOLS_PRIVATE_LIBDIR lib/rig_tools)

# Every program: the executables of the source tree outside tests/ and
# bench/, so that a new program is installed without being listed here.
function(_rig_collect_programs dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    if(NOT sub MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench)(/|$)")
      _rig_collect_programs(${sub} sub_found)
      list(APPEND found ${sub_found})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
_rig_collect_programs(${PROJECT_SOURCE_DIR} RIG_TOOLS_PROGRAMS)

set_target_properties(${RIG_TOOLS_PROGRAMS} PROPERTIES INSTALL_RPATH "\$ORIGIN/../${RIG_TOOLS_PRIVATE_LIBDIR}")
install(TARGETS ${RIG_TOOLS_PROGRAMS} RUNTIME DESTINATION bin)
install(TARGETS morvex LIBRARY DESTINATION ${RIG_TOOLS_PRIVATE_LIBDIR})
file(GLOB _rig_docs ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_rig_docs} DESTINATION share/doc/rig-tools)

# Debian packages: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rig-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "rig tools developers <rig-tools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console programs for a multi-sensor camera rig, with a stand-in device library")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps looks libraries up in dpkg's database, which holds no
  # i386 OpenCV here (it lives in an unpacked sysroot): name the packages
  # whose libraries the programs and the stand-in load, with the versions
  # dpkg-shlibdeps gives the same build for amd64. scripts/package.sh checks
  # the list against the libraries the packaged files need.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libopencv-core406 (>= 4.6.0+dfsg), libopencv-imgcodecs406 (>= 4.6.0+dfsg), libopencv-imgproc406 (>= 4.6.0+dfsg), libopencv-videoio406 (>= 4.6.0+dfsg), libstdc++6 (>= 12)")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The stand-in comes with the package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
endif()
include(CPack)
