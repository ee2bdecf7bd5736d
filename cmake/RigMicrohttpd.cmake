# The imported target RigMicrohttpd::microhttpd (Debian package
# libmicrohttpd-dev), for the preview's HTTP server. Found by path, so that
# the 32-bit build takes the one in its sysroot.
find_path(RIG_MICROHTTPD_INCLUDE_DIR microhttpd.h)
find_library(RIG_MICROHTTPD_LIBRARY microhttpd)
if(NOT RIG_MICROHTTPD_INCLUDE_DIR OR NOT RIG_MICROHTTPD_LIBRARY)
  message(FATAL_ERROR "libmicrohttpd not found (Debian package libmicrohttpd-dev)")
endif()
add_library(RigMicrohttpd::microhttpd UNKNOWN IMPORTED)
set_target_properties(RigMicrohttpd::microhttpd PROPERTIES
  IMPORTED_LOCATION ${RIG_MICROHTTPD_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${RIG_MICROHTTPD_INCLUDE_DIR})
