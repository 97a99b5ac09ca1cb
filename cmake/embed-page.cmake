# Writes OUTPUT, a C++ file that holds the page's script and style as byte arrays, each with the
# base64 SHA-256 digest that the page's Content-Security-Policy allows it by. The script is first
# written to SCRIPT, joined from MODULES, a comma-separated list of files in MODULE_FOLDER: each a
# CommonJS module, which Node requires as it is, and which the page's one script holds as a
# function of its `module` in one closure, run in the order given.
# Usage: cmake -DMODULE_FOLDER=page -DMODULES=a.js,b.js -DSCRIPT=page.js -DSTYLE=page.css
#   -DOUTPUT=page_assets.cpp -P embed-page.cmake
cmake_minimum_required(VERSION 3.25)

set(base64_digits "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# The base64 form of the bytes that `hex` spells.
function(hex_to_base64 hex out)
  string(LENGTH "${hex}" length)
  set(text "")
  set(at 0)
  while(at LESS length)
    math(EXPR left "${length} - ${at}")
    if(left GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${left})
    endif()
    string(SUBSTRING "${hex}" ${at} ${take} group)
    math(EXPR pad "6 - ${take}")
    string(REPEAT "0" ${pad} zeros)
    math(EXPR value "0x${group}${zeros}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${base64_digits}" ${index} 1 digit)
      string(APPEND text "${digit}")
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  # One byte short of a group leaves one '=', two leave two.
  math(EXPR bytes "${length} / 2")
  math(EXPR rest "${bytes} % 3")
  string(LENGTH "${text}" text_length)
  if(rest EQUAL 1)
    math(EXPR keep "${text_length} - 2")
    string(SUBSTRING "${text}" 0 ${keep} text)
    string(APPEND text "==")
  elseif(rest EQUAL 2)
    math(EXPR keep "${text_length} - 1")
    string(SUBSTRING "${text}" 0 ${keep} text)
    string(APPEND text "=")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(embed file name out)
  file(READ "${file}" hex HEX)
  file(SHA256 "${file}" digest)
  hex_to_base64("${digest}" digest64)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${out} "extern const char ${name}[] = {${bytes}};
extern const std::size_t ${name}Size = sizeof ${name};
extern const char ${name}Digest[] = \"sha256-${digest64}\";
" PARENT_SCOPE)
endfunction()

# The modules one after the other, each run once, in order, its exports kept for those after it.
function(join_modules folder modules out)
  string(REPLACE "," ";" modules "${modules}")
  set(joined "'use strict';
// The page's script, joined from its modules: each runs once, in order, and what it exports is
// what a later one's `require` of it returns.
(() => {
  const modules = {};
  const require = (name) => modules[name];
")
  set(done "")
  foreach(module IN LISTS modules)
    file(READ "${folder}/${module}" text)
    string(REGEX MATCHALL "require\\('\\./[^']+'\\)" required "${text}")
    foreach(call IN LISTS required)
      string(REGEX REPLACE "require\\('\\./([^']+)'\\)" "\\1" name "${call}")
      if(NOT name IN_LIST done)
        message(FATAL_ERROR "${module} requires ${name}, which does not come before it")
      endif()
    endforeach()
    string(APPEND joined "  modules['./${module}'] = ((module) => {
${text}
    return module.exports;
  })({ exports: {} });
")
    list(APPEND done "${module}")
  endforeach()
  string(APPEND joined "})();
")
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

join_modules("${MODULE_FOLDER}" "${MODULES}" joined)
file(WRITE "${SCRIPT}.new" "${joined}")
file(COPY_FILE "${SCRIPT}.new" "${SCRIPT}" ONLY_IF_DIFFERENT)
file(REMOVE "${SCRIPT}.new")
embed("${SCRIPT}" script script_text)
embed("${STYLE}" style style_text)
file(WRITE "${OUTPUT}.new" "// Made by cmake/embed-page.cmake from the page's script and style.
#include <cstddef>

namespace analysis::page {
${script_text}${style_text}}  // namespace analysis::page
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
