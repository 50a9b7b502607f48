// The plug-in's notes for the user: each line goes to the debugger's channel and to Tandrel.log
// beside Tandrel.auf, which keeps only its last lines.
#pragma once

// One line of text without a line end. Not under the loader lock (it opens a file). A folder that
// cannot be written, or a log another process holds for long, costs only the file's copy of the line.
void log_line(const char* line);

// The log is trimmed to its last LOG_KEEP_BYTES (from the start of a line) whenever a line would
// take it past LOG_LIMIT_BYTES.
const unsigned LOG_LIMIT_BYTES = 64 * 1024;
const unsigned LOG_KEEP_BYTES = LOG_LIMIT_BYTES / 2;
