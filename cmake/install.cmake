# `cmake --install build --prefix P`: the program in bin/, its web-view module in lib/quillmere/ (found from bin/ as
# ../lib/quillmere, so that path is fixed), the icons in the hicolor theme, the desktop entry and
# the AppStream metadata; the backend service is the component "backend" (backend/CMakeLists.txt).
include(GNUInstallDirs)

set(QUILLMERE_RELEASE_DATE "2026-12-16" CACHE STRING "release date of this version, for the AppStream metadata")

install(TARGETS quillmere RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(TARGETS quillmere-webview LIBRARY DESTINATION lib/quillmere COMPONENT program)

set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${QUILLMERE_ICON_DIR}/${file} DESTINATION ${hicolor}/${size}/apps
          RENAME ${QUILLMERE_IDENTIFIER}.png COMPONENT program)
endforeach()
install(FILES ${QUILLMERE_SYMBOLIC_ICON} DESTINATION ${hicolor}/symbolic/apps COMPONENT program)

# The desktop entry names the program by its absolute path, known only once the prefix is.
install(CODE "
  set(quillmere_entry_templates \"${CMAKE_SOURCE_DIR}/packaging\")
  set(quillmere_entry_dir \"${CMAKE_BINARY_DIR}/install-entries\")
  set(QUILLMERE_IDENTIFIER \"${QUILLMERE_IDENTIFIER}\")
  set(QUILLMERE_WEBSITE_URL \"${QUILLMERE_WEBSITE_URL}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(release_date \"${QUILLMERE_RELEASE_DATE}\")
  set(display_name \"Quillmere\")
  set(program_dir \"${CMAKE_INSTALL_BINDIR}\")
" COMPONENT program)
install(SCRIPT cmake/install_entries.cmake COMPONENT program)

# The service's system side, for the Debian package or an install as root: the systemd unit and
# its configuration file, at the absolute places systemd and the unit name. A component of its
# own, so that `--component backend` installs the program alone, anywhere.
install(FILES packaging/backend/quillmere-backend.service DESTINATION /lib/systemd/system COMPONENT service)
install(FILES packaging/backend/backend.conf DESTINATION /etc/quillmere-backend COMPONENT service)

# The Whisper base model that scripts/setup writes, for a package of its own: the service uses it
# when it is there.
set(QUILLMERE_WHISPER_BASE_MODEL "/var/cache/quillmere-setup/models/ggml-whisper-base.bin"
    CACHE FILEPATH "the Whisper base model file the model package carries")
if(EXISTS ${QUILLMERE_WHISPER_BASE_MODEL})
  install(FILES ${QUILLMERE_WHISPER_BASE_MODEL} DESTINATION share/quillmere-backend/models
          RENAME ggml-whisper-base.bin COMPONENT whisper_base_model)
  set(QUILLMERE_HAS_WHISPER_BASE_MODEL ON)
else()
  message(WARNING "no Whisper model at ${QUILLMERE_WHISPER_BASE_MODEL}: its package is not made (scripts/setup writes it)")
endif()
