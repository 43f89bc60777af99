# Run by `cmake --install`: writes the desktop entry and the AppStream metadata for the prefix
# being installed to. The variables come from the install(CODE) step before it (install.cmake).
if(IS_ABSOLUTE "${program_dir}")
  set(program "${program_dir}/quillmere")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${program_dir}/quillmere")
endif()
# Exec's quoting: a path with a space is one quoted argument; one with a character that would
# need escaping is refused rather than written wrongly.
if(program MATCHES "[\"`$\\\\%\n\t]")
  message(FATAL_ERROR "the install path ${program} holds a character the desktop entry cannot carry")
elseif(program MATCHES " ")
  set(exec "\"${program}\"")
else()
  set(exec "${program}")
endif()

# AppStream wants three parts to a component id, the identifier has two.
set(appstream_id "${QUILLMERE_IDENTIFIER}.quillmere")
configure_file("${quillmere_entry_templates}/desktop-entry.in" "${quillmere_entry_dir}/${QUILLMERE_IDENTIFIER}.desktop" @ONLY)
configure_file("${quillmere_entry_templates}/metainfo.xml.in" "${quillmere_entry_dir}/${appstream_id}.metainfo.xml"
               @ONLY)
file(INSTALL "${quillmere_entry_dir}/${QUILLMERE_IDENTIFIER}.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
file(INSTALL "${quillmere_entry_dir}/${appstream_id}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/metainfo")
