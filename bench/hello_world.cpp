// The start-up reference: a plain C++ program that prints one line, built
// with the same compiler and flags as the program.
#include <cstdio>

int main() {
  std::puts("hello, world");
  return 0;
}
