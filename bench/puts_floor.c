/* The floor of start-up: a C program that prints one line, built with gcc -O2
   and the default link (the C library only). */
#include <stdio.h>

int main(void) {
  puts("hello, world");
  return 0;
}
