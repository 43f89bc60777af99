// pkexec for the tests: installed set-user-ID root, it runs its command as root without asking,
// as the real one does once the user has given the administrator password.
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: pkexec /ABSOLUTE/PROGRAM [ARG...]\n");
    return 127;
  }
  if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return 127;
  ::execv(argv[1], argv + 1);
  return 127;
}
