// Prints every fatal code as the compiler makes it from the list: "number name", one a line.
#include "front/fatal_codes.h"

#include <stdio.h>

#define PRINT_FATAL_CODE(name, number, meaning, action) \
    printf("%d %s\n", static_cast<int>(name), #name);

int main() {
    TANDREL_FATAL_CODES(PRINT_FATAL_CODE)
    return 0;
}
