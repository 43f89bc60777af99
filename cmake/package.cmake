# `cpack -G DEB` from the build tree: one package per component, quillmere (the program) and
# quillmere-backend (the service), their dependencies read from the binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quillmere)
set(CPACK_PACKAGE_VENDOR "Quillmere")
set(CPACK_PACKAGE_CONTACT "Quillmere <packages@quillmere.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program backend)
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
set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS "pocketsphinx-en-us")

include(CPack)
