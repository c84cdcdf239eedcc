# cmake -DINPUT=file -DOUTPUT=header -DNAME=kSymbol -DNAMESPACE=ns -P embed_binary.cmake
# Turns any file into a constexpr byte array.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "#pragma once\n#include <cstdint>\nnamespace ${NAMESPACE} {\ninline constexpr std::uint8_t ${NAME}[] = {${bytes}};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
