# cmake -DINPUT=<glsl file> -DOUTPUT=<header> -DNAME=<identifier> -P embed_glsl.cmake
#
# Writes a header that holds the text of one GLSL file as `inline constexpr char NAME[]`.
file(READ ${INPUT} text)
get_filename_component(source_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${source_name}.\n#pragma once\n\nnamespace qelrender::glsl {\n"
  "inline constexpr char ${NAME}[] = R\"glsl(${text})glsl\";\n}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
