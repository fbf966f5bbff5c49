# Compute kernels are compiled from GLSL at build time and embedded as SPIR-V.

find_program(GLSLC glslc REQUIRED)

# telvanor_shader(<target> <file> <namespace>::<name>)
#
# Compiles `file`, a path below the current source folder whose extension tells its stage (".comp"),
# for Vulkan 1.0. The sources of `target` include "<file>.h", which defines `uint32_t name[]`:
#
#   telvanor_shader(telvanor_warp kernels/map.comp calmtrack::kMapKernel)
#
#   #include "kernels/map.comp.h"
#   pipeline->Create(kMapKernel, std::size(kMapKernel));
#
# Installed, the header is included by its path from src/ ("stabilizer/warp/kernels/map.comp.h").
# A shader may #include other files, by their paths from its own folder or from src/.
function(telvanor_shader target file qualified_name)
  if(NOT qualified_name MATCHES "^(.+)::([^:]+)$")
    message(FATAL_ERROR "${qualified_name} is not of the form <namespace>::<name>")
  endif()
  set(namespace ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(output_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders)
  set(words ${output_dir}/${file}.inc)
  cmake_path(GET words FILENAME words_name)

  file(CONFIGURE OUTPUT ${output_dir}/${file}.h @ONLY CONTENT [[
// Generated from @file@.
#pragma once

#include <cstdint>

namespace @namespace@ {
inline constexpr uint32_t @name@[] = {
#include "@words_name@"
};
}
]])
  add_custom_command(
    OUTPUT ${words}
    COMMAND ${GLSLC} --target-env=vulkan1.0 -Werror -mfmt=num -I ${PROJECT_SOURCE_DIR}/src
      -MD -MF ${words}.d -o ${words} ${CMAKE_CURRENT_SOURCE_DIR}/${file}
    DEPENDS ${file}
    DEPFILE ${words}.d
    COMMENT "Compiling shader ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${words})
  target_include_directories(${target} PRIVATE ${output_dir})
  get_target_property(installed ${target} EXPORT_NAME)
  if(installed)
    telvanor_source_folder(folder)
    cmake_path(GET file PARENT_PATH file_dir)
    install(FILES ${output_dir}/${file}.h ${words}
      DESTINATION ${TELVANOR_INCLUDE_DIR}/${folder}/${file_dir} COMPONENT development)
  endif()
endfunction()
