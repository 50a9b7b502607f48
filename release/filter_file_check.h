// What a filter file is, read from its bytes without loading it: shared by TandrelWrap.exe and
// the text reader of tools/wrap.sh, so that both refuse the same files with the same words.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum FilterFileVerdict {
    FILTER_FILE_OK,
    FILTER_FILE_UNREADABLE,
    FILTER_FILE_NO_MZ_HEADER,
    FILTER_FILE_NO_PE_HEADER,
    FILTER_FILE_OTHER_MACHINE,
    FILTER_FILE_PROGRAM,
    FILTER_FILE_SEVERAL_FILTERS,
    FILTER_FILE_NO_TABLE,
};

struct FilterFileCheck {
    FilterFileVerdict verdict;
    unsigned machine;  // the PE header's machine field, for FILTER_FILE_OTHER_MACHINE
};

// False when the file cannot be opened or read to its end.
bool read_whole_file(const char* path, std::vector<unsigned char>* bytes);

// A filter is a 32-bit x86 DLL exporting GetFilterTable; a file exporting GetFilterTableList
// holds several filters.
FilterFileCheck check_filter_bytes(const std::vector<unsigned char>& bytes);
FilterFileCheck check_filter_file(const char* path);

// The reason in a sentence naming the file as shown_name: English, or code page 932 Japanese. A file
// without a filter table whose name ends in .aui, .auo, .auc or .aul is named as that kind of plug-in.
std::string describe_filter_file(const FilterFileCheck& check, const char* shown_name, bool japanese);
