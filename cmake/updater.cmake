# The generated application context: the application's identity, and the updater's endpoint on
# the backend and the public key that every update must be signed with. Only the public half of
# the key pair is a setting; the private half signs releases elsewhere and never enters the
# repository.
set(QUILLMERE_IDENTIFIER "app.quillmere"
  CACHE STRING "application identifier: names the per-user data directory and the single-instance lock")
# It becomes a directory and a file name.
if(NOT QUILLMERE_IDENTIFIER MATCHES "^[A-Za-z0-9][A-Za-z0-9.-]*$")
  message(FATAL_ERROR "QUILLMERE_IDENTIFIER must be letters, digits, dots and dashes, got '${QUILLMERE_IDENTIFIER}'")
endif()
set(QUILLMERE_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUQwOEUxNjg3Q0YwMEQ0NgpSV1JHRGZCOGFPRUlYUU9sWGdnWGZuWDZHZ20yUzN5NHhZbzZZTjRoa3ZRMDZyN3ZhdWxPVjNDRgo="
  CACHE STRING "updater public key: Base64 of the minisign public-key file")
if(NOT QUILLMERE_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=?=?$")
  message(FATAL_ERROR "QUILLMERE_UPDATER_PUBKEY must be Base64 text, got '${QUILLMERE_UPDATER_PUBKEY}'")
endif()
set(QUILLMERE_UPDATER_ENDPOINT
  "${QUILLMERE_BACKEND_URL}/api/v1/update/check?current_version={{current_version}}&target={{target}}-{{arch}}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/app_context_values.hpp.in
  ${QUILLMERE_GENERATED_DIR}/app_context_values.hpp @ONLY)
