# Joins the report page's frame, stylesheet and script into the one template
# text the program carries. A line "<!--@include NAME-->" in the frame is
# replaced by the file NAME (a path below the frame's folder), byte for byte,
# except that a script (NAME ending in .js) leaves out its lines that are
# only a comment: they are for the source's readers, and the page has a size
# to keep. A script's strings never span lines, so no such line is text.
#
# A line "<!--@font FAMILY SUBSETS WEIGHTS-->" (lists comma-separated, e.g.
# "<!--@font rubik hebrew,latin 400,700-->") becomes one @font-face rule per
# subset and weight, with the woff2 file inside as a data: URL, so the page
# asks nothing from outside. The files and their unicode ranges come from the
# npm package of that family under FONTS (node_modules/@fontsource); a missing
# file stops the build instead of leaving the page without its font.
# "/*kHistoryKept*/N" in the script becomes the program's kHistoryKept.
# Usage: cmake -DSRC=dir -DOUT=file -DFONTS=dir -P report_template.cmake

set(b64_alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# CMake reads files as hex only; the hex digits are spelt out as bits, cut
# into groups of six, and each group is swapped for its base64 letter. A
# group ends with a comma, so a pattern can only match one whole group.
function(base64_of_file file out)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR nbytes "${hexlen} / 2")
  # 0 and 1 are written last, so no pass sees the bits of an earlier one.
  string(REPLACE "0" "g" bits "${hex}")
  string(REPLACE "1" "h" bits "${bits}")
  foreach(pair 2:0010 3:0011 4:0100 5:0101 6:0110 7:0111 8:1000 9:1001
               a:1010 b:1011 c:1100 d:1101 e:1110 f:1111 g:0000 h:0001)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 digit)
    list(GET pair 1 spelt)
    string(REPLACE "${digit}" "${spelt}" bits "${bits}")
  endforeach()
  math(EXPR rest "${nbytes} % 3")
  set(pad "")
  if(rest EQUAL 1)
    string(APPEND bits "0000")
    set(pad "==")
  elseif(rest EQUAL 2)
    string(APPEND bits "00")
    set(pad "=")
  endif()
  string(REGEX REPLACE "([01][01][01][01][01][01])" "\\1," text "${bits}")
  foreach(i RANGE 63)
    set(group "")
    set(v ${i})
    foreach(bit RANGE 5)
      math(EXPR b "${v} % 2")
      math(EXPR v "${v} / 2")
      set(group "${b}${group}")
    endforeach()
    string(SUBSTRING "${b64_alphabet}" ${i} 1 letter)
    string(REPLACE "${group}," "${letter}" text "${text}")
  endforeach()
  set(${out} "${text}${pad}" PARENT_SCOPE)
endfunction()

function(font_faces family subsets weights out)
  set(dir "${FONTS}/${family}")
  if(NOT EXISTS "${dir}/package.json")
    message(FATAL_ERROR "The report page's font is missing: ${dir} not found. "
      "Install the page's npm packages first (npm ci in the source folder; scripts/setup does it).")
  endif()
  string(REPLACE "," ";" subsets "${subsets}")
  string(REPLACE "," ";" weights "${weights}")
  set(css "")
  foreach(subset IN LISTS subsets)
    foreach(weight IN LISTS weights)
      set(name "${family}-${subset}-${weight}-normal")
      set(woff2 "${dir}/files/${name}.woff2")
      if(NOT EXISTS "${woff2}" OR NOT EXISTS "${dir}/${weight}.css")
        message(FATAL_ERROR "The report page's font is incomplete: ${woff2} or ${dir}/${weight}.css not found "
          "(npm ci in the source folder installs them).")
      endif()
      # The package's own rule for this subset gives the family name and the
      # unicode range, so the browser picks the subset it needs per character.
      file(READ "${dir}/${weight}.css" sheet)
      string(FIND "${sheet}" "/* ${name} */" at)
      if(at LESS 0)
        message(FATAL_ERROR "${dir}/${weight}.css has no rule for ${name}")
      endif()
      string(SUBSTRING "${sheet}" ${at} -1 rule)
      string(FIND "${rule}" "}" end)
      string(SUBSTRING "${rule}" 0 ${end} rule)
      if(NOT rule MATCHES "font-family: *'([^']+)'")
        message(FATAL_ERROR "no font-family in the rule for ${name}")
      endif()
      set(fam "${CMAKE_MATCH_1}")
      if(NOT rule MATCHES "unicode-range: *([^;]+);")
        message(FATAL_ERROR "no unicode-range in the rule for ${name}")
      endif()
      set(range "${CMAKE_MATCH_1}")
      base64_of_file("${woff2}" data)
      string(APPEND css "@font-face{font-family:'${fam}';font-style:normal;font-weight:${weight};font-display:swap;"
        "src:url(data:font/woff2;base64,${data}) format('woff2');unicode-range:${range}}\n")
    endforeach()
  endforeach()
  set(${out} "${css}" PARENT_SCOPE)
endfunction()

file(READ "${SRC}/frame.html" page)
string(REGEX MATCHALL "<!--@include [A-Za-z0-9_./-]+-->" marks "${page}")
foreach(m IN LISTS marks)
  string(REGEX REPLACE "<!--@include ([A-Za-z0-9_./-]+)-->" "\\1" name "${m}")
  file(READ "${SRC}/${name}" part)
  if(name MATCHES "\\.js$")
    string(REGEX REPLACE "\n[ \t]*//[^\n]*" "" part "\n${part}")
    string(SUBSTRING "${part}" 1 -1 part)
  endif()
  string(REPLACE "${m}" "${part}" page "${page}")
endforeach()
string(REGEX MATCHALL "<!--@font [a-z0-9-]+ [a-z0-9,-]+ [0-9,]+-->\n" marks "${page}")
foreach(m IN LISTS marks)
  string(REGEX MATCH "<!--@font ([a-z0-9-]+) ([a-z0-9,-]+) ([0-9,]+)-->" _ "${m}")
  font_faces("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" faces)
  string(REPLACE "${m}" "${faces}" page "${page}")
endforeach()
# The count of earlier runs the program keeps is written once, in its
# history header; the page's script gets it from there, in place of the
# figure that follows its mark.
file(STRINGS "${SRC}/../app/history.h" kept_line REGEX "^inline constexpr size_t kHistoryKept = [0-9]+;$")
string(REGEX MATCH "[0-9]+" HISTORY_KEPT "${kept_line}")
if(NOT HISTORY_KEPT)
  message(FATAL_ERROR "report_template.cmake: no kHistoryKept in ${SRC}/../app/history.h")
endif()
string(REGEX REPLACE "/\\*kHistoryKept\\*/[0-9]+" "${HISTORY_KEPT}" page "${page}")
file(WRITE "${OUT}.tmp" "${page}")
file(RENAME "${OUT}.tmp" "${OUT}")
