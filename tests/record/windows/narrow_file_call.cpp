// An object that removes a file through the C runtime's narrow unlink, which reads its path in
// the ANSI code page: the narrow-call check must find the call (NarrowFileCallCheckFindsOne).
#include <unistd.h>

int main(int argc, char** argv) {
    return argc > 1 ? unlink(argv[1]) : 0;
}
