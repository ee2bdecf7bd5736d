# Installs the build into PREFIX and checks the installed tree: every
# program and the stand-in in place, every program's manual page there and
# rendered by man without a warning, the programs' RUNPATH relative to
# their own directory, a program running on the installed stand-in, and the
# same program running on the library in OTHER_LIBRARY_DIR when
# LD_LIBRARY_PATH names it.
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("cmake --install failed: ${err}")
endif()

set(programs sensor_dump frame_dump rig_capture rig_develop lens_report panorama_compose panorama_video rig_info)
foreach(program IN LISTS programs)
  if(NOT EXISTS "${PREFIX}/bin/${program}")
    fail("${program} is not installed in bin/")
  endif()
endforeach()
file(GLOB installed RELATIVE "${PREFIX}/bin" "${PREFIX}/bin/*")
list(SORT installed)
set(expected ${programs})
list(SORT expected)
if(NOT installed STREQUAL expected)
  fail("bin/ holds ${installed}, expected the programs ${expected}")
endif()

# Every installed program has its manual page, and man renders it as
# Debian's package checker does, with groff's warnings on.
if(NOT MAN_PAGES)
  fail("the build makes no manual pages: install help2man (scripts/install-deps.sh test) "
    "or configure with -DRIG_TOOLS_MAN_PAGES=ON")
endif()
find_program(MAN man)
if(NOT MAN)
  fail("man is needed to check the manual pages (scripts/install-deps.sh test)")
endif()
foreach(program IN LISTS installed)
  set(page "${PREFIX}/share/man/man1/${program}.1.gz")
  if(NOT EXISTS "${page}")
    fail("${program} has no manual page ${page}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
      ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z "${page}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    fail("man -l ${page}: status ${status}\n${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 ${MAN} -l "${page}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  foreach(section NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES ENVIRONMENT EXAMPLES "SEE ALSO")
    if(NOT out MATCHES "\n${section}\n")
      fail("the manual page of ${program} has no ${section} section:\n${out}")
    endif()
  endforeach()
  if(NOT out MATCHES "\nNAME\n +${program} +- ")
    fail("the manual page of ${program} does not name it:\n${out}")
  endif()
endforeach()
if(NOT EXISTS "${PREFIX}/lib/rig_tools/libmorvex.so")
  fail("the stand-in is not installed in lib/rig_tools/")
endif()
if(EXISTS "${PREFIX}/lib/libmorvex.so")
  fail("the stand-in must stay out of lib/, where it would shadow the maker's library")
endif()
# The preview's process goes beside the stand-in, not among the programs,
# and finds the stand-in there.
if(NOT EXISTS "${PREFIX}/lib/rig_tools/rig_preview")
  fail("rig_preview is not installed in lib/rig_tools/")
endif()
execute_process(COMMAND readelf -d "${PREFIX}/lib/rig_tools/rig_preview" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN\\]")
  fail("rig_preview has no RUNPATH $ORIGIN:\n${dynamic}")
endif()
if(NOT EXISTS "${PREFIX}/share/doc/rig-tools/README.md")
  fail("the documentation is not installed")
endif()

execute_process(COMMAND readelf -d "${PREFIX}/bin/lens_report" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN/\\.\\./lib/rig_tools\\]")
  fail("lens_report has no RUNPATH $ORIGIN/../lib/rig_tools:\n${dynamic}")
endif()

# Under an emulator the programs start through its launcher, as in the
# other program tests. A cross build's programs find the target's own
# libraries (the i386 sysroot's) through RIG_TARGET_LIBRARY_PATH; nothing
# else of the caller's LD_LIBRARY_PATH may decide which libmorvex.so loads.
separate_arguments(launcher UNIX_COMMAND "$ENV{RIG_TEST_LAUNCHER}")
unset(ENV{MORVEX_SIM_RIGS})
set(target_libraries "$ENV{RIG_TARGET_LIBRARY_PATH}")
if(target_libraries)
  set(ENV{LD_LIBRARY_PATH} "${target_libraries}")
else()
  unset(ENV{LD_LIBRARY_PATH})
endif()
execute_process(COMMAND ${launcher} "${PREFIX}/bin/lens_report" WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "^camera: ")
  fail("installed lens_report on the installed stand-in: status ${status}\n${out}\n${err}")
endif()

# The installed capture finds its preview's process from bin/.
file(MAKE_DIRECTORY "${PREFIX}/recording")
execute_process(COMMAND ${CMAKE_COMMAND} -E env MORVEX_SIM_FPS=10 timeout --preserve-status -s INT 10 ${launcher}
  "${PREFIX}/bin/rig_capture" --preview=127.0.0.1:0 WORKING_DIRECTORY "${PREFIX}/recording"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err MATCHES "^Preview at http://127.0.0.1:[0-9]+/\n" OR
   NOT err MATCHES "\nCaptured [0-9]+ frame sets(, [0-9]+ missed)?\n$")
  fail("installed rig_capture --preview: status ${status}\n${err}")
endif()

# The other library refuses to list devices (status 1), which the stand-in
# never does: the program must report that error, so it used that library.
if(target_libraries)
  set(ENV{LD_LIBRARY_PATH} "${OTHER_LIBRARY_DIR}:${target_libraries}")
else()
  set(ENV{LD_LIBRARY_PATH} "${OTHER_LIBRARY_DIR}")
endif()
execute_process(COMMAND ${launcher} "${PREFIX}/bin/lens_report" WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "Kyvra API Error: 1")
  fail("installed lens_report with LD_LIBRARY_PATH=${OTHER_LIBRARY_DIR}: status ${status}\n${out}\n${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
