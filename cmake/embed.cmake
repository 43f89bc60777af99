# Embeds files into the program as std::string_view constants. The URLs are cache settings,
# written into app.config.json at configure time so the embedded document is what the build was
# asked for; editing a document re-runs the configure step and so re-embeds it.
set(QUILLMERE_EMBEDDED_SOURCES "")
set(QUILLMERE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# quillmere_embed(<symbol> <file>): defines quillmere::embedded::<symbol> with the file's bytes.
function(quillmere_embed symbol file)
  file(READ ${file} hex HEX)
  if(hex STREQUAL "")
    message(FATAL_ERROR "cannot embed ${file}: the file is empty")
  endif()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  set(out ${QUILLMERE_GENERATED_DIR}/embedded_${symbol}.cpp)
  file(CONFIGURE OUTPUT ${out} @ONLY CONTENT [[
// Generated from @file@ by cmake/embed.cmake.
#include <string_view>

namespace quillmere::embedded {
extern const std::string_view @symbol@;
const std::string_view @symbol@{"@escaped@", @size@};
}  // namespace quillmere::embedded
]])
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set(QUILLMERE_EMBEDDED_SOURCES ${QUILLMERE_EMBEDDED_SOURCES} ${out} PARENT_SCOPE)
endfunction()

# Absolute https URLs without a trailing slash and without characters that would need escaping
# in a JSON string.
set(url_char "[^\"\\\\ \t\r\n]")
foreach(setting QUILLMERE_WEBSITE_URL QUILLMERE_CHANGELOG_URL QUILLMERE_BACKEND_URL)
  if(NOT ${setting} MATCHES "^https://[^/\"\\\\ \t\r\n]${url_char}*$" OR ${setting} MATCHES "/$")
    message(FATAL_ERROR "${setting} must be an absolute https URL without a trailing slash, got '${${setting}}'")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/config/app.config.json ${QUILLMERE_GENERATED_DIR}/app.config.json @ONLY)
quillmere_embed(app_config_json ${QUILLMERE_GENERATED_DIR}/app.config.json)
quillmere_embed(defaults_json ${CMAKE_SOURCE_DIR}/config/defaults.json)
