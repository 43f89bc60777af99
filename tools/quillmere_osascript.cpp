// Installed beside quillmere: the program's stand-in for osascript with System Events.
#include "platform/linux/x11/system_events_script.hpp"

int main(int argc, char** argv) { return quillmere::osascript_main(argc, argv); }
