# Language level, warnings, sanitizers, and the tools that keep builds quick.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
# Sources compile without waiting for the libraries they link.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)

set(cxx_flags -Wall -Wextra -fno-semantic-interposition -ffunction-sections -fdata-sections)
if(TELVANOR_WERROR)
  list(APPEND cxx_flags -Werror)
endif()
# GCC 12 reports an impossible overlap in `"text" + std::string` (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND cxx_flags -Wno-restrict)
endif()

# Everything is instrumented for the fuzzer's coverage; only the fuzz targets link its driver.
option(TELVANOR_FUZZ "Build the fuzz targets, with clang's libFuzzer" OFF)
if(TELVANOR_FUZZ)
  list(APPEND cxx_flags -fsanitize=fuzzer-no-link)
endif()

if(TELVANOR_SANITIZERS)
  set(CMAKE_CXX_FLAGS_RELEASE "-O1 -g1")
  list(APPEND cxx_flags
    -fsanitize=${TELVANOR_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TELVANOR_SANITIZERS})
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # At -O2 GCC 12 vectorises only loops that need no run-time checks; clang's -O2 vectorises by
  # its cost model, as this option has GCC do. The flag is GCC's alone.
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -fvect-cost-model=dynamic -DNDEBUG")
else()
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${cxx_flags}>")

# A program depends only on the shared libraries it really calls.
add_link_options(LINKER:--as-needed LINKER:--gc-sections)

find_program(MOLD mold)
if(MOLD)
  # Without page-aligned segments, this mold can put thread-local storage that holds only zeros
  # below the first page of the writable segment; the loader then cannot protect that range after
  # relocation, and the program does not start. Which programs it hits depends on their size.
  add_link_options(-fuse-ld=mold LINKER:-z,separate-loadable-segments)
endif()

# With paths made relative to the checkout, clones in different folders share one cache.
find_program(CCACHE ccache)
if(CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER
    env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()
