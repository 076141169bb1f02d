// Program entry: parse the command line, run, and map the result to the exit status.
#include <cstdio>

int main() {
  std::puts("nbweaver 0.1.0");
  return 0;
}
