# ---- the Linux platform layer: the only code that includes desktop, audio and bus headers ----
pkg_check_modules(LINUX_DEPS REQUIRED IMPORTED_TARGET
  gtk+-3.0 x11 xtst xi libpulse libpulse-simple libsecret-1 libnotify libcurl openssl
  libsodium libarchive libpng libbrotlidec gio-2.0)

file(GLOB_RECURSE linux_sources CONFIGURE_DEPENDS src/platform/linux/*.cpp)
# WebKit's code goes into the web-view module (cmake/webview.cmake).
list(FILTER linux_sources EXCLUDE REGEX "/src/platform/linux/webkit/")
if(linux_sources)
  add_library(quillmere_linux STATIC ${linux_sources})
  target_compile_options(quillmere_linux PRIVATE ${our_warnings})
  target_link_libraries(quillmere_linux PUBLIC quillmere_core PkgConfig::LINUX_DEPS ${CMAKE_DL_LIBS})
else()
  add_library(quillmere_linux INTERFACE)
  target_link_libraries(quillmere_linux INTERFACE quillmere_core)
endif()
include(cmake/wayland.cmake)
include(cmake/assets.cmake)

# main() on its own, so that the tests' second link of the program (tests/CMakeLists.txt) reuses it.
add_library(quillmere_main OBJECT src/main.cpp)
target_compile_options(quillmere_main PRIVATE ${our_warnings})
target_link_libraries(quillmere_main PRIVATE quillmere_linux)
add_executable(quillmere)
target_link_libraries(quillmere PRIVATE quillmere_main quillmere_linux)
include(cmake/webview.cmake)
quillmere_hosts_web_views(quillmere)
