# Run by cpack after it installed the package's files into its staging
# directory (CPACK_PRE_BUILD_SCRIPTS): strips every ELF file as Debian's
# packaging tools do, keeping only the symbols that dynamic linking needs
# and dropping the compiler's notes. No debug symbols are shipped.
if(NOT CPACK_RIG_STRIP)
  message(FATAL_ERROR "no strip program to strip the packaged files with")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(stripped 0)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${CPACK_RIG_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note
      "${file}" RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${file}: ${err}")
  endif()
  math(EXPR stripped "${stripped} + 1")
endforeach()
if(stripped EQUAL 0)
  message(FATAL_ERROR "no ELF file found to strip in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
message(STATUS "Stripped ${stripped} ELF files")
