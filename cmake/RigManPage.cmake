# Makes one program's manual page: help2man over its --help and --version,
# then gzip -9n (no name, no time stamp in the archive). Run by
# cmake/RigManPages.cmake as
#   cmake -DPROGRAM=... -DLAUNCHER=a|b -DHELP2MAN=... -DGZIP=... -DINCLUDE=...
#         -DPAGE=.../name.1 -DVERSION=... -P RigManPage.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" launcher "${LAUNCHER}")
get_filename_component(name "${PROGRAM}" NAME)
get_filename_component(directory "${PAGE}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")

# The version line alone: the second line names the libmorvex the build
# happens to load, which is no part of the page.
# A program that cannot run here (a cross build's loader that finds no
# library, no emulator) fails with what it or its loader said.
execute_process(COMMAND ${launcher} "${PROGRAM}" --version
  RESULT_VARIABLE status OUTPUT_VARIABLE version_text ERROR_VARIABLE err)
string(STRIP "${err}" err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Manual page of ${name}: '${name} --version' did not run (status ${status}): ${err}")
endif()
set(version_line "")
if(version_text MATCHES "^([^\n]+)")
  set(version_line "${CMAKE_MATCH_1}")
endif()
if(NOT version_line STREQUAL "${name} (rig tools) ${VERSION}")
  message(FATAL_ERROR "Manual page of ${name}: '${name} --version' printed '${version_line}' first, "
    "not '${name} (rig tools) ${VERSION}'. ${err}")
endif()

# help2man runs the program itself for --help; a program that needs a
# launcher gets a wrapper of its own name.
set(executable "${PROGRAM}")
if(launcher)
  set(executable "${directory}/launch/${name}")
  list(JOIN launcher "\" \"" quoted)
  file(WRITE "${executable}" "#!/bin/sh\nexec \"${quoted}\" \"${PROGRAM}\" \"$@\"\n")
  file(CHMOD "${executable}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
endif()

execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 "--manual=Rig tools"
    "--source=rig tools ${VERSION}" "--include=${INCLUDE}" "--version-string=${version_line}"
    "--output=${PAGE}" "${executable}"
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man for ${name} failed: ${err}")
endif()
execute_process(COMMAND "${GZIP}" -9n -c "${PAGE}" OUTPUT_FILE "${PAGE}.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of ${PAGE} failed")
endif()
