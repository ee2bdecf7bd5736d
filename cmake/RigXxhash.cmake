# The imported target RigXxhash::xxhash (Debian package libxxhash-dev), for
# the checksums of a recording. Found by path, so that the 32-bit build takes
# the one in its sysroot.
find_path(RIG_XXHASH_INCLUDE_DIR xxhash.h)
find_library(RIG_XXHASH_LIBRARY xxhash)
if(NOT RIG_XXHASH_INCLUDE_DIR OR NOT RIG_XXHASH_LIBRARY)
  message(FATAL_ERROR "libxxhash not found (Debian package libxxhash-dev)")
endif()
add_library(RigXxhash::xxhash UNKNOWN IMPORTED)
set_target_properties(RigXxhash::xxhash PROPERTIES
  IMPORTED_LOCATION ${RIG_XXHASH_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${RIG_XXHASH_INCLUDE_DIR})
