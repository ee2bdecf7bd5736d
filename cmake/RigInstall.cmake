# Installation and Debian packages.
#
# The programs go to bin/, the stand-in libmorvex.so to a private directory,
# lib/rig_tools/, which the programs find through their RUNPATH
# ($ORIGIN/../lib/rig_tools). An installed stand-in thus never shadows the
# maker's libmorvex.so in the system's library path, and LD_LIBRARY_PATH
# still comes first, so the maker's library is used when it is asked for.
#
# The packages put it under the multiarch directory instead
# (lib/<triplet>/rig_tools, scripts/package.sh): a library directly below
# lib/ makes cpack add maintainer scripts that run ldconfig, which does
# nothing for a private directory.
# RIG_TOOLS_PRIVATE_LIBDIR is set in the top CMakeLists.txt, before the
# programs, since rig_capture finds rig_preview through it. rig_preview, the
# process of rig_capture's preview, is no program of its own for the user:
# it goes beside the stand-in (RUNPATH $ORIGIN), not into bin/.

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

set(_rig_private_programs)
foreach(t IN LISTS RIG_TOOLS_PROGRAMS)
  get_target_property(private ${t} RIG_PRIVATE_PROGRAM)
  if(private)
    list(APPEND _rig_private_programs ${t})
  endif()
endforeach()
list(REMOVE_ITEM RIG_TOOLS_PROGRAMS ${_rig_private_programs})
set_target_properties(${RIG_TOOLS_PROGRAMS} PROPERTIES INSTALL_RPATH "\$ORIGIN/../${RIG_TOOLS_PRIVATE_LIBDIR}")
install(TARGETS ${RIG_TOOLS_PROGRAMS} RUNTIME DESTINATION bin)
set_target_properties(${_rig_private_programs} PROPERTIES INSTALL_RPATH "\$ORIGIN")
install(TARGETS ${_rig_private_programs} RUNTIME DESTINATION ${RIG_TOOLS_PRIVATE_LIBDIR})
install(TARGETS morvex LIBRARY DESTINATION ${RIG_TOOLS_PRIVATE_LIBDIR})
include(RigManPages)

file(GLOB _rig_docs ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_rig_docs} DESTINATION share/doc/rig-tools)

# Debian's copyright file and the changelog, whose newest entry must be this
# version. The version has no Debian revision (the packaging lives with the
# sources), so the changelog is changelog.gz, compressed as Debian wants it.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog _rig_changelog_top LIMIT_COUNT 1)
if(NOT _rig_changelog_top MATCHES "^rig-tools \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog starts with '${_rig_changelog_top}', not version ${PROJECT_VERSION} "
    "of project() in CMakeLists.txt: add an entry for it")
endif()
find_program(RIG_GZIP gzip REQUIRED)
set(_rig_changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${_rig_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
  COMMAND ${RIG_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/debian/changelog > ${_rig_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${_rig_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${_rig_changelog} DESTINATION share/doc/rig-tools)

# Debian packages: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rig-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Rig tools developers <rig-tools@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programs that record and develop a multi-sensor camera rig")
set(CPACK_PACKAGE_DESCRIPTION [=[
Console programs for the owner of a multi-sensor camera rig that is driven
through the rig maker's device library, libmorvex:
 - rig_capture records the rig's raw sensor images into a directory;
 - rig_develop debayers, filters and stitches a recording into panoramas;
 - panorama_video makes a video of those panoramas;
 - rig_info looks into recordings: frame sets, timing, misses, damage;
 - panorama_compose stitches five images of the five-sensor rig;
 - lens_report prints the calibration the rig carries;
 - sensor_dump and frame_dump print the header fields of its images.
The package also holds a stand-in libmorvex, in a private directory, which
simulates rigs, so that the programs run without the hardware; the maker's
library takes its place through LD_LIBRARY_PATH.]=])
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
  # dpkg-shlibdeps gives the same build for amd64. Those come from the
  # libraries' symbols files, the oldest version that has every symbol the
  # programs use, and the files are the same on both architectures (the C
  # library's aside, whose symbol versions are its own on each).
  # scripts/package.sh checks the list against the libraries the packaged
  # files need and against the amd64 package's Depends.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libmicrohttpd12 (>= 0.9.50), libopencv-core406 (>= 4.6.0+dfsg), libopencv-imgcodecs406 (>= 4.6.0+dfsg), libopencv-imgproc406 (>= 4.6.0+dfsg), libopencv-videoio406 (>= 4.6.0+dfsg), libstdc++6 (>= 12), libxxhash0 (>= 0.8.0)")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The stand-in comes with the package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
endif()
# Stripped binaries, without debug symbols.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/RigPackageStrip.cmake)
set(CPACK_RIG_STRIP ${CMAKE_STRIP})
include(CPack)
