#pragma once
// Whether the X server offers direct GPU rendering (DRI2 or DRI3). Without it (Xvfb, remote X)
// every GL path runs in software: GDK's GL probe alone then loads Mesa's software rasteriser
// (~45 MB) and WebKit's accelerated compositing costs more than it saves.

namespace quillmere {

// Asked once, on a connection of its own (usable before GTK opens the display). True when no X
// display is involved.
bool x11_direct_rendering();

}  // namespace quillmere
