# The still tray icons are decoded from icons/*.png at build time into quillmere_core, so the core
# needs no PNG decoder at run time.
pkg_check_modules(TRAY_ICON_PNG REQUIRED IMPORTED_TARGET libpng)

add_executable(quillmere_embed_tray_icons tools/embed_tray_icons.cpp)
target_compile_options(quillmere_embed_tray_icons PRIVATE ${our_warnings})
target_link_libraries(quillmere_embed_tray_icons PRIVATE PkgConfig::TRAY_ICON_PNG)

set(tray_icon_files ${CMAKE_SOURCE_DIR}/icons/tray-idle.png ${CMAKE_SOURCE_DIR}/icons/tray-recording.png
    ${CMAKE_SOURCE_DIR}/icons/tray-transcribing.png)
set(tray_icons_out ${CMAKE_BINARY_DIR}/generated/embedded_tray_icons.cpp)
add_custom_command(OUTPUT ${tray_icons_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND quillmere_embed_tray_icons ${tray_icons_out} ${tray_icon_files}
  DEPENDS quillmere_embed_tray_icons ${tray_icon_files}
  COMMENT "Decoding the tray icons"
  VERBATIM)
target_sources(quillmere_core PRIVATE ${tray_icons_out})
