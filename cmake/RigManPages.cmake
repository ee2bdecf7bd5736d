# Manual pages of the programs, made at build time by help2man from each
# program's --help and --version and from man/<program>.h2m (its name line,
# and what the help does not hold: exit status details, files, examples,
# see also), compressed as Debian wants them (gzip -9n) and installed in
# share/man/man1.
#
# RIG_TOOLS_MAN_PAGES: AUTO makes them when help2man is found, ON requires
# it (the test command and the packages), OFF leaves them out. A cross build
# runs its programs for help2man through CMAKE_CROSSCOMPILING_EMULATOR.
set(RIG_TOOLS_MAN_PAGES AUTO CACHE STRING "Manual pages from the programs' --help with help2man: AUTO, ON or OFF")
set_property(CACHE RIG_TOOLS_MAN_PAGES PROPERTY STRINGS AUTO ON OFF)

find_program(RIG_HELP2MAN help2man)
find_program(RIG_GZIP gzip)
set(RIG_TOOLS_MAN_PAGES_BUILT OFF)
if(RIG_TOOLS_MAN_PAGES STREQUAL "ON" AND (NOT RIG_HELP2MAN OR NOT RIG_GZIP))
  message(FATAL_ERROR "RIG_TOOLS_MAN_PAGES=ON needs help2man and gzip (scripts/install-deps.sh package)")
elseif(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR AND RIG_TOOLS_MAN_PAGES)
  # help2man runs each program; a cross build can only through an emulator.
  set(_rig_man_why "a cross build runs its programs for help2man only through CMAKE_CROSSCOMPILING_EMULATOR, and none is named")
  if(RIG_TOOLS_MAN_PAGES STREQUAL "ON")
    message(FATAL_ERROR "RIG_TOOLS_MAN_PAGES=ON: ${_rig_man_why}")
  endif()
  message(STATUS "No manual pages: ${_rig_man_why}")
elseif(RIG_TOOLS_MAN_PAGES AND RIG_HELP2MAN AND RIG_GZIP)
  set(RIG_TOOLS_MAN_PAGES_BUILT ON)
elseif(RIG_TOOLS_MAN_PAGES STREQUAL "AUTO")
  message(STATUS "help2man not found: no manual pages")
endif()

if(RIG_TOOLS_MAN_PAGES_BUILT)
  # The emulator's command is a list; '|' carries it through the command line.
  string(REPLACE ";" "|" _rig_man_launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(_rig_man_pages)
  foreach(program IN LISTS RIG_TOOLS_PROGRAMS)
    set(include ${PROJECT_SOURCE_DIR}/man/${program}.h2m)
    if(NOT EXISTS ${include})
      message(FATAL_ERROR "${program} has no man/${program}.h2m for its manual page")
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> "-DLAUNCHER=${_rig_man_launcher}"
        -DHELP2MAN=${RIG_HELP2MAN} -DGZIP=${RIG_GZIP} -DINCLUDE=${include} -DPAGE=${page}
        -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/RigManPage.cmake
      DEPENDS ${program} ${include} ${PROJECT_SOURCE_DIR}/cmake/RigManPage.cmake
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND _rig_man_pages ${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${_rig_man_pages})
  install(FILES ${_rig_man_pages} DESTINATION share/man/man1)
endif()
