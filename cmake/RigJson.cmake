# The imported target nlohmann_json::nlohmann_json (Debian package
# nlohmann-json3-dev), for rig_info's JSON output and the tests that read it.
find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  # Header-only and the same on every architecture: a cross build without it
  # in its sysroot takes the host's copy.
  find_path(RIG_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH)
  if(NOT RIG_NLOHMANN_JSON_INCLUDE_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${RIG_NLOHMANN_JSON_INCLUDE_DIR})
endif()
