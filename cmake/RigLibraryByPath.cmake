# rig_library_by_path(<target> <header> <library> <package>): the imported
# target <target> of a C library found by its header and its library file,
# by path rather than by a package file, so that the 32-bit build takes the
# one in its sysroot; a configuration without it stops naming the Debian
# package.
function(rig_library_by_path target header library package)
  string(MAKE_C_IDENTIFIER "RIG_${library}" var)
  string(TOUPPER "${var}" var)
  find_path(${var}_INCLUDE_DIR ${header})
  find_library(${var}_LIBRARY ${library})
  if(NOT ${var}_INCLUDE_DIR OR NOT ${var}_LIBRARY)
    message(FATAL_ERROR "lib${library} not found (Debian package ${package})")
  endif()
  add_library(${target} UNKNOWN IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${var}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${var}_INCLUDE_DIR})
endfunction()
