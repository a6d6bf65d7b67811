// Runs the program named by its first argument with an empty argument vector, as some process
// launchers do, so that the tests can see how hitsweep copes with having no program name.
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: exec_empty PROGRAM\n", stderr);
    return 2;
  }
  char* const empty[] = {nullptr};
  ::execv(argv[1], empty);
  std::perror("exec_empty");
  return 2;
}
