# Writes a JavaScript module of the page as a C++ source file that answers
# its text as a classic script, for the desktop shell's start-up script:
#   cmake -DIN=module.js -DROOT=dir -DOUT=file.cpp -DFUNCTION=name -P page_script.cmake
# (ROOT: what the file's note names the module from). The module must be
# self-contained: no import, and `export` only as the first word of a line
# before a `const` or a `function`, which is the one word dropped. A module
# of another form fails the build, and nothing is written.
foreach(var IN ITEMS IN ROOT OUT FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "page_script.cmake: -D${var}=... is missing")
  endif()
endforeach()

file(READ "${IN}" text)
set(text "\n${text}")
string(REPLACE "\nexport const " "\nconst " text "${text}")
string(REPLACE "\nexport function " "\nfunction " text "${text}")
foreach(word IN ITEMS export import)
  string(FIND "${text}" "\n${word}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${IN}: a line beginning \"${word}\" cannot be embedded as a classic script")
  endif()
endforeach()
string(FIND "${text}" ")PAGE_SCRIPT\"" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${IN}: holds the end of the C++ literal it is written into")
endif()
string(SUBSTRING "${text}" 1 -1 text)

cmake_path(RELATIVE_PATH IN BASE_DIRECTORY "${ROOT}" OUTPUT_VARIABLE source)
file(WRITE "${OUT}" "// Written by tools/embed/page_script.cmake from ${source}: do not edit.
#include \"shell/detail/page_script.hpp\"

namespace tavilund::detail {

std::string_view ${FUNCTION}() {
  return R\"PAGE_SCRIPT(${text})PAGE_SCRIPT\";
}

}  // namespace tavilund::detail
")
