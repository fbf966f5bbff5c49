# Kernels are .cu files. nvcc compiles them in the device build, the C++ compiler otherwise.

# The device code is built as machine code for each of these compute capabilities that the toolkit
# can still compile for, and as PTX for the highest of them, which newer devices compile when they
# load it. Setting CMAKE_CUDA_ARCHITECTURES chooses others.
set(TELVANOR_CUDA_CAPABILITIES 30 35 50 52 60 61 70 75)

# telvanor_cuda_architectures(NVCC OUT): the architectures list for the capabilities NVCC supports.
function(telvanor_cuda_architectures nvcc out)
  execute_process(COMMAND ${nvcc} --list-gpu-code OUTPUT_VARIABLE codes RESULT_VARIABLE result
    ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${nvcc} --list-gpu-code failed; set CMAKE_CUDA_ARCHITECTURES")
  endif()
  set(supported)
  foreach(capability IN LISTS TELVANOR_CUDA_CAPABILITIES)
    if(codes MATCHES "(^|[\n\r ])sm_${capability}([\n\r ]|$)")
      list(APPEND supported ${capability})
    endif()
  endforeach()
  if(NOT supported)
    message(FATAL_ERROR "${nvcc} builds for none of the compute capabilities "
      "${TELVANOR_CUDA_CAPABILITIES}; set CMAKE_CUDA_ARCHITECTURES")
  endif()
  list(POP_BACK supported highest)
  list(TRANSFORM supported APPEND -real)
  # A plain number is machine code and PTX.
  list(APPEND supported ${highest})
  set(${out} ${supported} PARENT_SCOPE)
endfunction()

if(TELVANOR_CUDA_DEVICE)
  if(NOT CMAKE_CUDA_ARCHITECTURES)
    if(NOT CMAKE_CUDA_COMPILER)
      if(DEFINED ENV{CUDACXX})
        set(CMAKE_CUDA_COMPILER $ENV{CUDACXX})
      else()
        find_program(CMAKE_CUDA_COMPILER nvcc REQUIRED)
      endif()
    endif()
    telvanor_cuda_architectures(${CMAKE_CUDA_COMPILER} architectures)
    set(CMAKE_CUDA_ARCHITECTURES ${architectures} CACHE STRING "CUDA architectures" FORCE)
    message(STATUS "CUDA architectures: ${CMAKE_CUDA_ARCHITECTURES}")
  endif()
  enable_language(CUDA)
  find_package(CUDAToolkit REQUIRED)
  # Debian 12's CMake does not know that nvcc has C++20, so it must not choose the standard.
  unset(CMAKE_CUDA_STANDARD_DEFAULT)
  add_compile_options($<$<COMPILE_LANGUAGE:CUDA>:-std=c++20>)
endif()

# Chooses the compiler for the kernels among a target's sources.
function(telvanor_classify_kernels)
  set(kernels ${ARGN})
  list(FILTER kernels INCLUDE REGEX "\\.cu$")
  if(kernels AND NOT TELVANOR_CUDA_DEVICE)
    # At this level the short loops over channels and taps are unrolled.
    set_source_files_properties(${kernels} PROPERTIES
      LANGUAGE CXX COMPILE_OPTIONS $<$<CONFIG:Release>:-O3>)
  endif()
endfunction()
