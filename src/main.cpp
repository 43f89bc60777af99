#include "lib/lib.hpp"
#include "platform/linux/linux_platform.hpp"

int main() {
  quillmere::LinuxPlatform platform;
  return quillmere::lib::run(platform);
}
