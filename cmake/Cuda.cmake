# Kernels are .cu files. nvcc compiles them in the device build, the C++ compiler otherwise.

if(TELVANOR_CUDA_DEVICE)
  if(NOT CMAKE_CUDA_ARCHITECTURES)
    set(CMAKE_CUDA_ARCHITECTURES 75)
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
