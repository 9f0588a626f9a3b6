# Joins the report page's frame, stylesheet and script into the one template
# text the program carries. A line "<!--@include NAME-->" in the frame is
# replaced by the file NAME from the same folder, byte for byte.
# Usage: cmake -DSRC=dir -DOUT=file -P report_template.cmake
file(READ "${SRC}/frame.html" page)
string(REGEX MATCHALL "<!--@include [A-Za-z0-9_.-]+-->" marks "${page}")
foreach(m IN LISTS marks)
  string(REGEX REPLACE "<!--@include ([A-Za-z0-9_.-]+)-->" "\\1" name "${m}")
  file(READ "${SRC}/${name}" part)
  string(REPLACE "${m}" "${part}" page "${page}")
endforeach()
file(WRITE "${OUT}.tmp" "${page}")
file(RENAME "${OUT}.tmp" "${OUT}")
