# Turns text files into one C++ string constant.
# Usage: cmake -DOUT=file.cc -DNAME=symbol -DINPUTS="a;b;c" -P embed.cmake
# Inputs are concatenated byte for byte; the bytes go out as a hex array, so no
# content can break the generated source.
set(data "")
foreach(f IN LISTS INPUTS)
  file(READ "${f}" part HEX)
  string(APPEND data "${part}")
endforeach()
string(LENGTH "${data}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${data}")
file(WRITE "${OUT}.tmp"
"// Generated from ${INPUTS}; do not edit.\n#include <string_view>\nnamespace quorvel::resources {\nstatic const char ${NAME}_data[] = {${body} 0};\nextern const std::string_view ${NAME}(${NAME}_data, ${len});\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
