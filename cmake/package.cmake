# `cpack -G DEB` from the build tree: one package per component, quillmere (the program) and
# quillmere-backend (the service), their dependencies read from the binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quillmere)
set(CPACK_PACKAGE_VENDOR "Quillmere")
set(CPACK_PACKAGE_CONTACT "Quillmere <packages@quillmere.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program backend service)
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
The HTTPS service that transcribes Quillmere's recordings with pocketsphinx and
serves its signed updates.")
# adduser makes its user, openssl its certificate, ca-certificates puts that into the system store.
set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS "pocketsphinx-en-us, adduser, openssl, ca-certificates")
# The maintainer scripts: the user, the certificate and the service (packaging/backend/).
set(CPACK_DEBIAN_BACKEND_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/backend/conffiles;${CMAKE_SOURCE_DIR}/packaging/backend/postinst;${CMAKE_SOURCE_DIR}/packaging/backend/prerm;${CMAKE_SOURCE_DIR}/packaging/backend/postrm")
set(CPACK_DEBIAN_BACKEND_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
