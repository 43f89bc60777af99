# ---- the Linux platform layer: the only code that includes desktop, audio and bus headers ----
pkg_check_modules(LINUX_DEPS REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 x11 xtst xi libpulse libpulse-simple libsecret-1 libnotify libcurl
  libsodium libarchive libpng libbrotlidec gio-2.0)

file(GLOB_RECURSE linux_sources CONFIGURE_DEPENDS src/platform/linux/*.cpp)
if(linux_sources)
  add_library(quillmere_linux STATIC ${linux_sources})
  target_compile_options(quillmere_linux PRIVATE ${our_warnings})
  target_link_libraries(quillmere_linux PUBLIC quillmere_core PkgConfig::LINUX_DEPS)
else()
  add_library(quillmere_linux INTERFACE)
  target_link_libraries(quillmere_linux INTERFACE quillmere_core)
endif()
include(cmake/assets.cmake)

add_executable(quillmere src/main.cpp)
target_compile_options(quillmere PRIVATE ${our_warnings})
target_link_libraries(quillmere PRIVATE quillmere_linux)
include(cmake/osascript.cmake)

# ---- tests of the Linux layer against real peers, and end-to-end tests -----------------------
foreach(kind platform e2e)
  file(GLOB ${kind}_sources CONFIGURE_DEPENDS tests/${kind}/*.cpp)
  if(${kind}_sources)
    add_executable(quillmere_${kind}_tests ${${kind}_sources})
    target_include_directories(quillmere_${kind}_tests PRIVATE tests)
    target_compile_options(quillmere_${kind}_tests PRIVATE ${our_warnings})
    target_link_libraries(quillmere_${kind}_tests PRIVATE quillmere_linux quillmere_fakes GTest::gtest_main)
    gtest_discover_tests(quillmere_${kind}_tests PROPERTIES LABELS ${kind} DISCOVERY_TIMEOUT 60)
  endif()
endforeach()

# ---- benchmarks ---------------------------------------------------------------------------------
find_package(benchmark REQUIRED)
pkg_check_modules(BENCH_REFERENCES REQUIRED IMPORTED_TARGET soxr)  # what our own code is measured against
file(GLOB bench_sources CONFIGURE_DEPENDS bench/*.cpp)
if(bench_sources)
  add_executable(quillmere_bench ${bench_sources})
  target_include_directories(quillmere_bench PRIVATE tests)
  target_compile_options(quillmere_bench PRIVATE ${our_warnings})
  target_link_libraries(quillmere_bench PRIVATE quillmere_linux PkgConfig::BENCH_REFERENCES benchmark::benchmark
    benchmark::benchmark_main)
endif()

# ---- the backend service ----------------------------------------------------------------------
if(EXISTS ${CMAKE_SOURCE_DIR}/backend/CMakeLists.txt)
  add_subdirectory(backend)
endif()
