// The orvel command-line program: a thin layer over the library.
#include <iostream>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::cerr << "orvel: no command yet\n";
  return 2;
}
