# The Debian packages that `cpack -G DEB` makes in the build folder: telvanor, the service, whose
# dependencies dpkg-shlibdeps finds from what it links; and telvanor-dev, the libraries, headers,
# CMake package and the example's source, which depends on the Debian packages of every outside
# target that the CMake package finds (cmake/TelvanorDependencies.cmake), so that it finds them on a
# machine of its own.

set(CPACK_PACKAGE_NAME telvanor)
set(CPACK_PACKAGE_VENDOR Telvanor)
set(CPACK_PACKAGE_CONTACT "Telvanor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "proxy service and media and vision SDK for 360-degree footage")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME telvanor)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION video)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "makes small proxy videos of one- and two-lens camera footage for an editor, over gRPC")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME telvanor-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "static libraries, headers and CMake package of the media and vision SDK, with an example")

# The Debian packages behind each outside target, with every file that the target's own CMake files
# name: gRPC's, for one, name its code generators and stop where they are missing. The tools that
# Protobuf's and Vulkan's find modules define where they find them come too, so that a consumer
# has the targets that our build has.
set(telvanor_debian_packages
  "Threads::Threads libc6-dev"
  "ZLIB::ZLIB zlib1g-dev"
  "protobuf::libprotobuf libprotobuf-dev protobuf-compiler"
  "Eigen3::Eigen libeigen3-dev"
  "glm::glm libglm-dev"
  "tinyobjloader::tinyobjloader libtinyobjloader-dev"
  "TBB::tbb libtbb-dev"
  "Ceres::ceres libceres-dev"
  "gRPC::grpc++ libgrpc++-dev protobuf-compiler-grpc"
  "nlohmann_json::nlohmann_json nlohmann-json3-dev"
  "Qt5::Core qtbase5-dev"
  "Qt5::Gui qtbase5-dev"
  "Vulkan::Headers libvulkan-dev glslc"
  "PkgConfig::FFmpeg libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev
    libswresample-dev libffmpeg-nvenc-dev"
  "PkgConfig::Curl libcurl4-openssl-dev"
  "PkgConfig::Deflate libdeflate-dev"
  "PkgConfig::Event libevent-dev"
  "PkgConfig::Exiv2 libexiv2-dev"
  "PkgConfig::HttpLib libcpp-httplib-dev"
  "PkgConfig::OpenSsl libssl-dev"
  "PkgConfig::QrCodeGen libqrcodegencpp-dev"
  "PkgConfig::Raw libraw-dev"
  "PkgConfig::Shaderc libshaderc-dev glslang-dev spirv-tools"
  "Yuv::yuv libyuv-dev"
  "Ev::ev libev-dev"
  "OpenCV::core libopencv-core-dev"
  "OpenCV::imgproc libopencv-imgproc-dev"
  "OpenCV::imgcodecs libopencv-imgcodecs-dev"
  "OpenCV::dnn libopencv-dnn-dev"
  "OpenCV::stitching libopencv-stitching-dev")

# The Debian packages of what the CMake package finds without components: cmake and pkg-config,
# and the packages behind every outside target that a library links, and behind OpenCV's modules,
# which the package defines whatever is asked for.
function(telvanor_development_depends out)
  set(depends cmake pkg-config)
  get_property(linked GLOBAL PROPERTY TELVANOR_OUTSIDE_LINKS)
  list(APPEND linked ${telvanor_opencv_targets})
  list(REMOVE_DUPLICATES linked)
  foreach(target IN LISTS linked)
    set(packages)
    foreach(entry IN LISTS telvanor_debian_packages)
      string(REGEX REPLACE "[ \n]+" ";" entry "${entry}")
      list(POP_FRONT entry name)
      if(name STREQUAL target)
        set(packages ${entry})
      endif()
    endforeach()
    if(NOT packages)
      message(FATAL_ERROR "cmake/Package.cmake names no Debian package for ${target}")
    endif()
    list(APPEND depends ${packages})
  endforeach()
  list(REMOVE_DUPLICATES depends)
  list(SORT depends)
  set(${out} ${depends} PARENT_SCOPE)
endfunction()
telvanor_development_depends(development_depends)
list(JOIN development_depends ", " CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS)

include(CPack)
