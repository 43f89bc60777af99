#pragma once
// GLib's log (GTK, WebKitGTK and GIO write to it) goes into our logger at info and above, with
// the same line layout as everything else.

namespace quillmere {

// Once per process, right after logging::init.
void install_glib_log_bridge();

}  // namespace quillmere
