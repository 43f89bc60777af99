# `cpack -G DEB` from the build tree: one package per component, quillmere (the program) and
# quillmere-backend (the service), their dependencies read from the binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quillmere)
set(CPACK_PACKAGE_VENDOR "Quillmere")
set(CPACK_PACKAGE_CONTACT "Quillmere <packages@quillmere.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program backend service)
if(QUILLMERE_HAS_WHISPER_BASE_MODEL)
  list(APPEND CPACK_COMPONENTS_ALL whisper_base_model)
endif()
# The service's unit and configuration go into the backend's package.
set(CPACK_COMPONENT_BACKEND_GROUP backend)
set(CPACK_COMPONENT_SERVICE_GROUP backend)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLMERE_WEBSITE_URL}")

# The first line of a description is the package's synopsis.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quillmere)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "tray dictation utility
Press a hotkey, speak, and the transcription from a speech-to-text backend is
pasted into the active window; the clipboard is restored afterwards.")
# The secret store keeps the API key; polkit's pkexec lets a system-wide install update itself.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "gnome-keyring, pkexec")

set(CPACK_DEBIAN_BACKEND_PACKAGE_NAME quillmere-backend)
set(CPACK_DEBIAN_BACKEND_DESCRIPTION "speech-to-text service for Quillmere
The HTTPS service that transcribes Quillmere's recordings, with whisper.cpp when
a Whisper model is installed (else with pocketsphinx, English only), and serves
its signed updates.")
set(CPACK_DEBIAN_BACKEND_PACKAGE_RECOMMENDS "quillmere-model-whisper-base")
# adduser makes its user, openssl its certificate, ca-certificates puts that into the system store.
set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS "pocketsphinx-en-us, adduser, openssl, ca-certificates")
# The maintainer scripts: the user, the certificate and the service (packaging/backend/).
set(CPACK_DEBIAN_BACKEND_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/backend/conffiles;${CMAKE_SOURCE_DIR}/packaging/backend/postinst;${CMAKE_SOURCE_DIR}/packaging/backend/prerm;${CMAKE_SOURCE_DIR}/packaging/backend/postrm")
set(CPACK_DEBIAN_BACKEND_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_WHISPER_BASE_MODEL_PACKAGE_NAME quillmere-model-whisper-base)
set(CPACK_DEBIAN_WHISPER_BASE_MODEL_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_WHISPER_BASE_MODEL_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_WHISPER_BASE_MODEL_DESCRIPTION "Whisper base speech model for the Quillmere service
OpenAI's multilingual Whisper base model (MIT), in whisper.cpp's format. With it
installed, quillmere-backend transcribes with whisper.cpp in every language the
model knows.")
set(CPACK_DEBIAN_WHISPER_BASE_MODEL_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/model/postinst;${CMAKE_SOURCE_DIR}/packaging/model/postrm")

include(CPack)
