#pragma once
// A TCP port on the loopback address that nothing listens on now: the kernel's pick for port 0,
// released again for the caller's program to bind.

namespace quillmere::test {

int free_port();

}  // namespace quillmere::test
