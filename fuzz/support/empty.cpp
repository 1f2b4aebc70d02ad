// Lets the header-only UTF-8 helpers be a CMake target of their own.
