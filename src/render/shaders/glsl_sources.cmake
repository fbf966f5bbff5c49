# Embeds every GLSL file of shaders/glsl into the render library at build time. A file
# `glsl/plane_remap.frag` becomes "render/shaders/glsl/plane_remap.frag.h", which defines
# qelrender::glsl::kPlaneRemapFrag.
function(render_embed_glsl target)
  set(output_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded/render/shaders/glsl)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shaders/glsl/*.vert
    ${CMAKE_CURRENT_SOURCE_DIR}/shaders/glsl/*.frag)
  set(headers)
  foreach(source IN LISTS sources)
    get_filename_component(file_name ${source} NAME)
    string(REGEX REPLACE "[._]" ";" words ${file_name})
    set(identifier k)
    foreach(word IN LISTS words)
      string(SUBSTRING ${word} 0 1 first)
      string(SUBSTRING ${word} 1 -1 rest)
      string(TOUPPER ${first} first)
      string(APPEND identifier ${first}${rest})
    endforeach()
    set(header ${output_dir}/${file_name}.h)
    add_custom_command(
      OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${header} -DNAME=${identifier}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/shaders/embed_glsl.cmake
      DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/shaders/embed_glsl.cmake
      COMMENT "Embedding ${file_name}"
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  telvanor_install_generated(${CMAKE_CURRENT_BINARY_DIR}/embedded)
endfunction()
