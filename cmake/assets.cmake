# Embeds page files into quillmere_linux as Brotli-compressed asset tables: page_assets() is the
# built page (web/dist) once it exists, else the placeholder; placeholder_assets() is always the
# placeholder, which the tests of the platform layer load.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

set(QUILLMERE_PAGE_DIR "" CACHE PATH "directory of the built page to embed (empty: web/dist when built, else web/placeholder)")

add_executable(quillmere_embed_assets tools/embed_assets.cpp)
target_compile_options(quillmere_embed_assets PRIVATE ${our_warnings})
target_link_libraries(quillmere_embed_assets PRIVATE PkgConfig::BROTLIENC)

function(quillmere_asset_table function dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*")
  set(out "${CMAKE_BINARY_DIR}/generated/${function}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
    COMMAND quillmere_embed_assets ${function} "${out}" "${dir}" ${files}
    DEPENDS quillmere_embed_assets ${files}
    COMMENT "Embedding ${dir} as ${function}()"
    VERBATIM)
  target_sources(quillmere_linux PRIVATE "${out}")
endfunction()

set(placeholder_dir "${CMAKE_SOURCE_DIR}/web/placeholder")
set(page_dir "${QUILLMERE_PAGE_DIR}")
if(NOT page_dir)
  if(EXISTS "${CMAKE_SOURCE_DIR}/web/dist/index.html")
    set(page_dir "${CMAKE_SOURCE_DIR}/web/dist")
  else()
    set(page_dir "${placeholder_dir}")
  endif()
endif()
message(STATUS "Embedded page: ${page_dir}")

quillmere_asset_table(page_assets "${page_dir}")
quillmere_asset_table(placeholder_assets "${placeholder_dir}")
