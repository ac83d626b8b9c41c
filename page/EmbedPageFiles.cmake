# Writes the page texts into one C++ source as NUL-terminated arrays, so that each served size is
# the file's own length. Run at build time: cmake -DOUT=<file> -DSRC=<page dir> -P EmbedPageFiles.cmake
set(rows
  "index_html|index.html|index.html|text/html"
  "style_css|style.css|style.css|text/css"
  "bridge_js|bridge.js|bridge.js|text/javascript"
  "core_js|core.js|js/core.js|text/javascript"
  "ui_js|ui.js|js/ui.js|text/javascript")

set(arrays "")
set(table "")
foreach(row ${rows})
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 symbol)
  list(GET f 1 name)
  list(GET f 2 source)
  list(GET f 3 mime)
  file(READ "${SRC}/${source}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "static const unsigned char ${symbol}[] = {\n    ${bytes}0x00 };\n\n")
  string(APPEND table "    { \"${name}\", reinterpret_cast<const char*> (${symbol}), ${size}, \"${mime}\" },\n")
endforeach()

set(text "// Generated from the page files at build time; do not edit.\n#include \"PageFiles.h\"\n\nnamespace vorrelin\n{\n\n${arrays}const PageFile pageFiles[numPageFiles] = {\n${table}};\n\n} // namespace vorrelin\n")

file(WRITE "${OUT}" "${text}")
