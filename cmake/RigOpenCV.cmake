# Imported targets RigOpenCV::<module> for the OpenCV modules we use.
# Debian's split -dev packages ship no OpenCVConfig.cmake, so when OpenCV's
# own config is missing the headers and libraries are looked up directly.
set(_rig_opencv_modules core imgproc imgcodecs videoio)
set(_rig_opencv_optional stitching features2d calib3d flann)

find_package(OpenCV 4 QUIET COMPONENTS ${_rig_opencv_modules})

if(NOT OpenCV_FOUND)
  find_path(RIG_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
endif()

function(_rig_opencv_target module required)
  if(TARGET RigOpenCV::${module})
    return()
  endif()
  if(OpenCV_FOUND AND TARGET opencv_${module})
    add_library(RigOpenCV::${module} INTERFACE IMPORTED GLOBAL)
    target_link_libraries(RigOpenCV::${module} INTERFACE opencv_${module})
    return()
  endif()
  find_library(RIG_OPENCV_${module}_LIBRARY opencv_${module})
  if(NOT RIG_OPENCV_${module}_LIBRARY)
    if(required)
      message(FATAL_ERROR "OpenCV module ${module} not found (Debian package libopencv-${module}-dev)")
    endif()
    return()
  endif()
  if(NOT RIG_OPENCV_INCLUDE_DIR)
    find_path(RIG_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  endif()
  add_library(RigOpenCV::${module} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(RigOpenCV::${module} PROPERTIES
    IMPORTED_LOCATION "${RIG_OPENCV_${module}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${RIG_OPENCV_INCLUDE_DIR}")
endfunction()

foreach(_m IN LISTS _rig_opencv_modules)
  _rig_opencv_target(${_m} TRUE)
endforeach()
if(NOT OpenCV_FOUND)
  find_package(OpenCV 4 QUIET COMPONENTS stitching)
endif()
foreach(_m IN LISTS _rig_opencv_optional)
  _rig_opencv_target(${_m} FALSE)
endforeach()
