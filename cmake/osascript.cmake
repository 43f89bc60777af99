# quillmere-osascript: the stand-in for osascript that the script runner starts from the program's
# directory. It needs only X11 and XTest, so everything else is left out of its link.
add_executable(quillmere-osascript tools/quillmere_osascript.cpp)
target_compile_options(quillmere-osascript PRIVATE ${our_warnings})
target_link_options(quillmere-osascript PRIVATE -Wl,--as-needed)
target_link_libraries(quillmere-osascript PRIVATE quillmere_linux)
