#pragma once
// Routes GLib, GTK and WebKit log messages of this process into our logger (info and above).

namespace quillmere {

// Safe to call more than once; GLib accepts only one writer per process.
void install_glib_log_bridge();

}  // namespace quillmere
