#pragma once
// Ports on the loopback address: one that nothing listens on now (the kernel's pick for port 0,
// released again for the caller's program to bind), and whether one is listened on.

namespace quillmere::test {

int free_port();

// Whether something accepts a TCP connection on 127.0.0.1:`port` now.
bool accepts_connections(int port);

}  // namespace quillmere::test
