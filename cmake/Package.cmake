# The Debian packages that `cpack -G DEB` makes in the build folder: telvanor, the service, whose
# dependencies dpkg-shlibdeps finds from what it links; and telvanor-dev, the libraries, headers
# and CMake package, which depends on the development packages of every outside library that the
# CMake package finds (cmake/TelvanorDependencies.cmake).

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
  "static libraries, headers and CMake package of the media and vision SDK")
set(development_depends
  cmake pkg-config
  glslang-dev libavcodec-dev libavfilter-dev libavformat-dev libavutil-dev libceres-dev
  libcpp-httplib-dev libcurl4-openssl-dev libdeflate-dev libeigen3-dev libev-dev libevent-dev
  libexiv2-dev libglm-dev libgrpc++-dev libopencv-core-dev libopencv-dnn-dev
  libopencv-imgcodecs-dev libopencv-imgproc-dev libopencv-stitching-dev libprotobuf-dev
  libqrcodegencpp-dev libshaderc-dev libssl-dev libswresample-dev libswscale-dev libtbb-dev
  libtinyobjloader-dev libvulkan-dev libyuv-dev nlohmann-json3-dev qtbase5-dev spirv-tools
  zlib1g-dev)
list(JOIN development_depends ", " CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS)

include(CPack)
