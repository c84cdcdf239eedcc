# cmake -DINPUT=file -DOUTPUT=header -DNAME=kSymbol -DNAMESPACE=ns -P embed_text.cmake
# Turns a text file into a C++ string_view constant, so page scripts stay real
# .js files that can be linted and tested on their own.
file(READ "${INPUT}" content)
string(FIND "${content}" ")mirva_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "#pragma once\n#include <string_view>\nnamespace ${NAMESPACE} {\ninline constexpr std::string_view ${NAME} = R\"mirva_embed(${content})mirva_embed\";\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
