# The application icon in every size, drawn at build time by tools/draw_app_icons.cpp: the PNGs
# the install puts into the icon theme, the symbolic tray icon, and the 32 px window icon that
# quillmere_core embeds.
add_executable(quillmere_draw_app_icons tools/draw_app_icons.cpp)
target_compile_options(quillmere_draw_app_icons PRIVATE ${our_warnings})
target_link_libraries(quillmere_draw_app_icons PRIVATE PkgConfig::TRAY_ICON_PNG)

set(QUILLMERE_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(QUILLMERE_SYMBOLIC_ICON ${QUILLMERE_ICON_DIR}/${QUILLMERE_IDENTIFIER}-symbolic.svg)
set(window_icon_out ${CMAKE_BINARY_DIR}/generated/embedded_window_icon_png.cpp)
add_custom_command(OUTPUT ${window_icon_out} ${QUILLMERE_ICON_DIR}/32x32.png ${QUILLMERE_ICON_DIR}/128x128.png
                          ${QUILLMERE_ICON_DIR}/128x128@2x.png ${QUILLMERE_SYMBOLIC_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND quillmere_draw_app_icons ${QUILLMERE_ICON_DIR} ${window_icon_out} ${QUILLMERE_SYMBOLIC_ICON}
  DEPENDS quillmere_draw_app_icons
  COMMENT "Drawing the application icons"
  VERBATIM)
target_sources(quillmere_core PRIVATE ${window_icon_out})
add_custom_target(quillmere_app_icons ALL DEPENDS ${QUILLMERE_SYMBOLIC_ICON})
