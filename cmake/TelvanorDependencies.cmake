# The outside libraries that our libraries link, as the imported targets that they name. Our build
# finds all of them; the installed CMake package finds those that the components asked for link,
# as our build does. In our build a missing one is an error; in a consumer's find_package(Telvanor)
# it makes Telvanor not found and says which (the package's config sets Telvanor_CONSUMER). The
# Debian packages behind them are in cmake/Package.cmake.

# Found with find_package: a target, then the package and its arguments.
set(telvanor_packages
  "Threads::Threads Threads"
  "ZLIB::ZLIB ZLIB"
  "protobuf::libprotobuf Protobuf"
  "Eigen3::Eigen Eigen3 NO_MODULE"
  "glm::glm glm"
  "tinyobjloader::tinyobjloader tinyobjloader"
  "TBB::tbb TBB"
  "Ceres::ceres Ceres"
  # Its CMake package is read in a second, its pkg-config file in fifteen.
  "gRPC::grpc++ gRPC CONFIG"
  "nlohmann_json::nlohmann_json nlohmann_json"
  "Qt5::Core Qt5 COMPONENTS Core Gui"
  "Qt5::Gui Qt5 COMPONENTS Core Gui"
  # The Vulkan loader is opened at run time; only the headers are linked.
  "Vulkan::Headers Vulkan")

# Found with pkg-config as PkgConfig::<prefix>: a prefix, then its modules.
set(telvanor_modules
  # ffnvcodec: the loader headers of FFmpeg's CUDA interfaces, which our headers include too.
  "FFmpeg libavformat libavcodec libavfilter libavutil libswscale libswresample ffnvcodec"
  "Curl libcurl"
  "Deflate libdeflate"
  "Event libevent_core libevent_pthreads"
  "Exiv2 exiv2"
  "HttpLib cpp-httplib"
  "OpenSsl openssl"
  "QrCodeGen qrcodegencpp"
  "Raw libraw"
  # Debian's shared shaderc holds only part of an older glslang and cannot run; the static one can.
  "Shaderc shaderc_combined spirv glslang SPIRV-Tools")

# Come with neither a CMake package nor a pkg-config file: a target, its library and a header.
# Debian ships OpenCV's CMake package only with the whole of OpenCV; we take single modules.
set(telvanor_imports
  "Yuv::yuv yuv libyuv.h"
  "Ev::ev ev ev++.h")
set(telvanor_opencv_modules core imgproc imgcodecs dnn stitching)

macro(telvanor_not_found what)
  if(Telvanor_CONSUMER)
    set(Telvanor_NOT_FOUND_MESSAGE "Telvanor could not be found because ${what} could not be found.")
    set(Telvanor_FOUND FALSE)
    return()
  endif()
  message(FATAL_ERROR "${what} was not found")
endmacro()

# Imports a library by hand; what is missing is added to `telvanor_unimported`.
function(telvanor_import target library header)
  cmake_parse_arguments(arg "" "" "HEADER_DIRS;LIBS" ${ARGN})
  find_library(${library}_LIBRARY ${library})
  find_path(${library}_INCLUDE_DIR ${header} PATH_SUFFIXES ${arg_HEADER_DIRS})
  if(NOT ${library}_LIBRARY OR NOT ${library}_INCLUDE_DIR)
    set(telvanor_unimported ${telvanor_unimported} ${library} PARENT_SCOPE)
  elseif(NOT TARGET ${target})
    add_library(${target} UNKNOWN IMPORTED)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${${library}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${${library}_INCLUDE_DIR}
      INTERFACE_LINK_LIBRARIES "${arg_LIBS}")
  endif()
endfunction()

# Imports the OpenCV module, with OpenCV::core, which every module links.
function(telvanor_import_opencv module)
  if(NOT module STREQUAL "core")
    telvanor_import_opencv(core)
    set(core OpenCV::core)
  endif()
  telvanor_import(OpenCV::${module} opencv_${module} opencv2/${module}.hpp
    HEADER_DIRS opencv4 LIBS ${core})
  set(telvanor_unimported ${telvanor_unimported} PARENT_SCOPE)
endfunction()

# telvanor_find_dependencies(<target>...)
#
# Defines the outside targets named (and what they link). Names that are no outside target of
# ours are left alone.
macro(telvanor_find_dependencies)
  set(telvanor_unimported)
  foreach(telvanor_target IN ITEMS ${ARGN})
    if(TARGET ${telvanor_target})
      continue()
    endif()
    if(telvanor_target MATCHES "^OpenCV::(.+)$")
      telvanor_import_opencv(${CMAKE_MATCH_1})
    endif()
    foreach(telvanor_entry IN LISTS telvanor_imports)
      string(REPLACE " " ";" telvanor_entry ${telvanor_entry})
      list(POP_FRONT telvanor_entry telvanor_name)
      if(telvanor_name STREQUAL telvanor_target)
        telvanor_import(${telvanor_target} ${telvanor_entry})
      endif()
    endforeach()
    foreach(telvanor_entry IN LISTS telvanor_packages)
      string(REPLACE " " ";" telvanor_entry ${telvanor_entry})
      list(POP_FRONT telvanor_entry telvanor_name telvanor_package)
      if(telvanor_name STREQUAL telvanor_target)
        if(Telvanor_CONSUMER)
          find_dependency(${telvanor_package} ${telvanor_entry})
        else()
          find_package(${telvanor_package} ${telvanor_entry} REQUIRED)
        endif()
      endif()
    endforeach()
    foreach(telvanor_entry IN LISTS telvanor_modules)
      string(REPLACE " " ";" telvanor_entry ${telvanor_entry})
      list(POP_FRONT telvanor_entry telvanor_name)
      if("PkgConfig::${telvanor_name}" STREQUAL telvanor_target)
        if(NOT PKG_CONFIG_FOUND)
          find_package(PkgConfig QUIET)
        endif()
        pkg_check_modules(${telvanor_name} QUIET IMPORTED_TARGET ${telvanor_entry})
        if(NOT ${telvanor_name}_FOUND)
          list(JOIN telvanor_entry " " telvanor_entry)
          telvanor_not_found("the pkg-config modules ${telvanor_entry}")
        endif()
      endif()
    endforeach()
  endforeach()
  if(telvanor_unimported)
    list(REMOVE_DUPLICATES telvanor_unimported)
    list(JOIN telvanor_unimported " " telvanor_unimported)
    telvanor_not_found("the libraries ${telvanor_unimported}")
  endif()
endmacro()

# Every target of the tables.
set(telvanor_outside_targets)
foreach(telvanor_entry IN LISTS telvanor_packages telvanor_imports)
  string(REGEX MATCH "^[^ ]+" telvanor_name ${telvanor_entry})
  list(APPEND telvanor_outside_targets ${telvanor_name})
endforeach()
foreach(telvanor_entry IN LISTS telvanor_modules)
  string(REGEX MATCH "^[^ ]+" telvanor_name ${telvanor_entry})
  list(APPEND telvanor_outside_targets PkgConfig::${telvanor_name})
endforeach()
list(TRANSFORM telvanor_opencv_modules PREPEND OpenCV:: OUTPUT_VARIABLE telvanor_opencv_targets)
list(APPEND telvanor_outside_targets ${telvanor_opencv_targets})
