# ---- Wayland sessions: the client library, keymaps, and the C code of the compositor protocols
# we speak, generated from their descriptions ----
pkg_check_modules(WAYLAND_DEPS REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

set(wayland_protocol_dir ${PROJECT_SOURCE_DIR}/src/platform/linux/wayland/protocols)
set(wayland_generated_dir ${CMAKE_BINARY_DIR}/generated/wayland)
file(MAKE_DIRECTORY ${wayland_generated_dir})
set(wayland_protocol_sources)
foreach(protocol virtual-keyboard-unstable-v1 wlr-data-control-unstable-v1)
  set(xml ${wayland_protocol_dir}/${protocol}.xml)
  add_custom_command(
    OUTPUT ${wayland_generated_dir}/${protocol}-client.h ${wayland_generated_dir}/${protocol}.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${wayland_generated_dir}/${protocol}-client.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${wayland_generated_dir}/${protocol}.c
    DEPENDS ${xml}
    VERBATIM)
  list(APPEND wayland_protocol_sources ${wayland_generated_dir}/${protocol}.c ${wayland_generated_dir}/${protocol}-client.h)
endforeach()
add_library(quillmere_wayland_protocols STATIC ${wayland_protocol_sources})
set_target_properties(quillmere_wayland_protocols PROPERTIES LINKER_LANGUAGE C POSITION_INDEPENDENT_CODE ON)
target_include_directories(quillmere_wayland_protocols PUBLIC ${wayland_generated_dir})
target_link_libraries(quillmere_wayland_protocols PUBLIC PkgConfig::WAYLAND_DEPS)
target_link_libraries(quillmere_linux PUBLIC quillmere_wayland_protocols)
