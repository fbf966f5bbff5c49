# Third-party libraries. The Debian packages behind them are listed in scripts/packages.txt.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)                # Threads::Threads
find_package(ZLIB REQUIRED)                   # ZLIB::ZLIB
find_package(Protobuf REQUIRED)               # protobuf::libprotobuf
find_package(Eigen3 REQUIRED NO_MODULE)       # Eigen3::Eigen
find_package(glm REQUIRED)                    # glm::glm
find_package(tinyobjloader REQUIRED)          # tinyobjloader::tinyobjloader
find_package(TBB REQUIRED)                    # TBB::tbb
find_package(Ceres REQUIRED)                  # Ceres::ceres
find_package(nlohmann_json REQUIRED)          # nlohmann_json::nlohmann_json
find_package(Qt5 REQUIRED COMPONENTS Core Gui)  # Qt5::Core, Qt5::Gui
find_package(Vulkan REQUIRED)                 # Vulkan::Headers; the loader is opened at run time
# Its CMake package is read in a second, its pkg-config file in fifteen.
find_package(gRPC CONFIG REQUIRED)            # gRPC::grpc++
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# Each of these is PkgConfig::<name>.
pkg_check_modules(FFmpeg REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavfilter libavutil libswscale libswresample)
pkg_check_modules(Curl REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(Deflate REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(Event REQUIRED IMPORTED_TARGET libevent_core libevent_pthreads)
pkg_check_modules(Exiv2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(HttpLib REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(OpenSsl REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(QrCodeGen REQUIRED IMPORTED_TARGET qrcodegencpp)
# Debian's shared shaderc holds only part of an older glslang and cannot run; the static one can.
pkg_check_modules(Shaderc REQUIRED IMPORTED_TARGET shaderc_combined spirv glslang SPIRV-Tools)

# Imports a library that comes with neither a CMake package nor a pkg-config file.
function(telvanor_import target library header)
  cmake_parse_arguments(arg "" "" "HEADER_DIRS;LIBS" ${ARGN})
  find_library(${library}_LIBRARY ${library} REQUIRED)
  find_path(${library}_INCLUDE_DIR ${header} PATH_SUFFIXES ${arg_HEADER_DIRS} REQUIRED)
  add_library(${target} UNKNOWN IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${library}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${library}_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${arg_LIBS}")
endfunction()

telvanor_import(Yuv::yuv yuv libyuv.h)
telvanor_import(Ev::ev ev ev++.h)

# Debian ships OpenCV's CMake package only with the whole of OpenCV; we take single modules.
telvanor_import(OpenCV::core opencv_core opencv2/core.hpp HEADER_DIRS opencv4)
foreach(module imgproc imgcodecs calib3d dnn video stitching objdetect)
  telvanor_import(OpenCV::${module} opencv_${module} opencv2/${module}.hpp
    HEADER_DIRS opencv4 LIBS OpenCV::core)
endforeach()
