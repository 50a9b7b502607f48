// Ending the host process with a coded message box, and Windows error codes as text.
#pragma once

#include "front/fatal_codes.h"

#include <stdint.h>

[[noreturn]] void fatal_error(int code, const char* detail);

// "%08x(text)" with the system's text for the code, or "%08x(%d)" when the system has none.
void format_system_error(uint32_t code, char* out, int out_size);

// Removes one trailing CR LF pair, the line end FormatMessage appends.
void strip_trailing_crlf(char* text);
