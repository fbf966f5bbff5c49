# How the project declares its libraries and schemas.

# Adds those of the named folders below `root` that have a build file, in the order given.
function(telvanor_add_subdirectories root)
  foreach(folder IN LISTS ARGN)
    file(GLOB build_file CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${root}/${folder}/CMakeLists.txt)
    if(build_file)
      add_subdirectory(${root}/${folder})
    endif()
  endforeach()
endfunction()

# telvanor_library(<name> SOURCES <file>... [PUBLIC <lib>...] [PRIVATE <lib>...])
#
# Declares the static library telvanor::<name> (target telvanor_<name>), installed and exported
# under that name. Our own libraries among its dependencies must be declared already, which keeps
# the layering free of cycles.
function(telvanor_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  foreach(dependency IN LISTS arg_PUBLIC arg_PRIVATE)
    if(dependency MATCHES "^telvanor::" AND NOT TARGET ${dependency})
      message(FATAL_ERROR "${name} may not link ${dependency}: it is not a lower library")
    endif()
  endforeach()

  telvanor_classify_kernels(${arg_SOURCES})
  add_library(telvanor_${name} STATIC ${arg_SOURCES})
  add_library(telvanor::${name} ALIAS telvanor_${name})
  target_include_directories(telvanor_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src> $<INSTALL_INTERFACE:${TELVANOR_INCLUDE_DIR}>)
  target_link_libraries(telvanor_${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  telvanor_install_library(telvanor_${name} ${name})
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src
    OUTPUT_VARIABLE folder)
  set_property(GLOBAL APPEND PROPERTY TELVANOR_LIBRARY_FOLDERS "${folder}=${name}")
endfunction()

# telvanor_avx2_source(<file> [UNIVERSAL_INTRINSICS])
#
# Compiles <file>, a second form of a hot path that the library chooses at run time where the
# processor has AVX2, for AVX2 while the rest of the build keeps the baseline. Products and sums are
# not fused, so that each is rounded alone, as in the baseline form. With UNIVERSAL_INTRINSICS,
# OpenCV's universal intrinsics in the file take their AVX2 width, in a namespace of their own, so
# that none of their inline code is shared with the baseline's. Only on x86-64.
function(telvanor_avx2_source file)
  cmake_parse_arguments(arg "UNIVERSAL_INTRINSICS" "" "" ${ARGN})
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    return()
  endif()
  set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma;-ffp-contract=off")
  if(arg_UNIVERSAL_INTRINSICS)
    set_source_files_properties(${file} PROPERTIES COMPILE_DEFINITIONS
      "CV_CPU_DISPATCH_MODE=AVX2;CV_SSE3=1;CV_SSSE3=1;CV_SSE4_1=1;CV_SSE4_2=1;CV_AVX=1;CV_AVX2=1")
  endif()
endfunction()

# telvanor_proto(<name> DIRECTORY <folder below proto/> FILES <schema>... [GRPC])
#
# Declares the library telvanor::<name> of the code generated from the schemas, which import each
# other by their paths in that folder.
# `extra.proto` is included as "extra.pb.h" (and "extra.grpc.pb.h"); installed, the generated
# headers lie in include/telvanor/proto/<folder>/.
function(telvanor_proto name)
  cmake_parse_arguments(arg "GRPC" "DIRECTORY" "FILES" ${ARGN})
  set(schema_dir ${PROJECT_SOURCE_DIR}/proto/${arg_DIRECTORY})
  set(output_dir ${PROJECT_BINARY_DIR}/generated/${name})
  file(MAKE_DIRECTORY ${output_dir})

  set(generators --cpp_out=${output_dir})
  set(extensions pb.h pb.cc)
  set(runtime protobuf::libprotobuf)
  if(arg_GRPC)
    list(APPEND generators --grpc_out=${output_dir} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN})
    list(APPEND extensions grpc.pb.h grpc.pb.cc)
    list(APPEND runtime gRPC::grpc++)
  endif()

  set(outputs)
  foreach(schema IN LISTS arg_FILES)
    cmake_path(REMOVE_EXTENSION schema OUTPUT_VARIABLE stem)
    list(TRANSFORM extensions PREPEND ${output_dir}/${stem}. OUTPUT_VARIABLE files)
    list(APPEND outputs ${files})
  endforeach()
  list(TRANSFORM arg_FILES PREPEND ${schema_dir}/ OUTPUT_VARIABLE schemas)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND protobuf::protoc -I ${schema_dir} ${generators} ${schemas}
    DEPENDS ${schemas}
    COMMENT "Generating ${name}"
    VERBATIM)

  telvanor_library(${name} SOURCES ${outputs} PUBLIC ${runtime})
  set(installed_dir proto/${arg_DIRECTORY})
  target_include_directories(telvanor_${name} SYSTEM PUBLIC
    $<BUILD_INTERFACE:${output_dir}> $<INSTALL_INTERFACE:${TELVANOR_INCLUDE_DIR}/${installed_dir}>)
  telvanor_install_generated(${output_dir} ${installed_dir})
  target_compile_options(telvanor_${name} PRIVATE -w)
endfunction()
