// The start-up reference: a plain C++ hello world, built with the same
// compiler and flags as the program.
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
