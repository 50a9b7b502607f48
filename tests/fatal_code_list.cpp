// Prints every fatal code as the compiler makes it from the list: "number name", one a line; with
// --table en or --table ja, each code's rows of the readme's table in that language, the Japanese
// in the code page 932 bytes the list holds.
#include "front/fatal_codes.h"

#include <stdio.h>
#include <string.h>

#define PRINT_FATAL_CODE(name, number, meaning, action, meaning_ja, action_ja) \
    printf("%d %s\n", static_cast<int>(name), #name);

#define PRINT_ENGLISH_ROWS(name, number, meaning, action, meaning_ja, action_ja) \
    printf("%d  %s\n      Meaning: %s\n      What to do: %s\n", number, #name, meaning, action);

// 意味: and 対処: in code page 932.
#define PRINT_JAPANESE_ROWS(name, number, meaning, action, meaning_ja, action_ja)                       \
    printf("%d  %s\n      \210\323\226\241: %s\n      \221\316\217\210: %s\n", number, #name, meaning_ja, \
           action_ja);

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--table") == 0 && strcmp(argv[2], "en") == 0) {
        TANDREL_FATAL_CODES(PRINT_ENGLISH_ROWS)
    } else if (argc == 3 && strcmp(argv[1], "--table") == 0 && strcmp(argv[2], "ja") == 0) {
        TANDREL_FATAL_CODES(PRINT_JAPANESE_ROWS)
    } else if (argc == 1) {
        TANDREL_FATAL_CODES(PRINT_FATAL_CODE)
    } else {
        fputs("usage: fatal_code_list [--table en|ja]\n", stderr);
        return 2;
    }
    return 0;
}
