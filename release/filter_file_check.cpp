// Reads a filter file's PE headers and export names.
#include "release/filter_file_check.h"

#include <stdio.h>
#include <string.h>

namespace {

const unsigned MACHINE_I386 = 0x014c;
const unsigned CHARACTERISTIC_DLL = 0x2000;
// EXPORT_ENTRY_OFFSET holds only under this magic: the 64-bit PE32+ layout puts its data
// directories at 112, not 96.
const unsigned OPTIONAL_MAGIC_PE32 = 0x010b;
const size_t FILE_HEADER_SIZE = 20;
const size_t SECTION_HEADER_SIZE = 40;
const size_t EXPORT_DIRECTORY_SIZE = 40;
const size_t EXPORT_ENTRY_OFFSET = 96;  // of the first data directory in a PE32 optional header
// Bounds the name loop of read_exports, which skips unreadable entries and would otherwise run
// through up to four billion of them for a damaged count.
const uint32_t MAX_EXPORT_NAMES = 65536;

// Little-endian reads that answer false past the end instead of reading it.
class Bytes {
public:
    explicit Bytes(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    // The first test keeps the subtraction from wrapping, and at + size is never formed, so it
    // cannot overflow. With 10 bytes, (8, 4) fails because 4 > 2, and (12, 1) fails before 10 - 12
    // is computed.
    bool has(size_t at, size_t size) const { return at <= bytes_.size() && size <= bytes_.size() - at; }
    bool read(size_t at, int size, uint32_t* value) const {
        if (!has(at, static_cast<size_t>(size))) return false;
        uint32_t result = 0;
        // Goes from the highest byte down, so the bytes 4c 01 give 0x01 and then 0x014c. A size
        // above 4 would push bytes out of the result. When the range does not fit, *value keeps
        // what the caller put there.
        for (int i = size - 1; i >= 0; --i) result = (result << 8) | bytes_[at + static_cast<size_t>(i)];
        *value = result;
        return true;
    }
    // The zero-terminated text at `at` equals `text`.
    bool text_is(size_t at, const char* text) const {
        // Counting the terminator makes this a match of the whole name: "GetFilterTable" compares
        // 15 bytes, and the 15th in "GetFilterTableList" is 'L', not zero. It also means a name
        // cut off by the end of the file never matches.
        size_t length = strlen(text) + 1;
        return has(at, length) && memcmp(&bytes_[at], text, length) == 0;
    }

private:
    // A reference, not a copy: the vector must outlive this object, so a temporary must not be
    // passed in.
    const std::vector<unsigned char>& bytes_;
};

struct Section {
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_offset;
    uint32_t raw_size;
};

// The file offset of an address of the loaded image, through the section that holds it.
bool file_offset_of(const std::vector<Section>& sections, uint32_t rva, size_t* offset) {
    // The first section in header order that covers the address decides. The offset found is not
    // compared with the file's size; callers reach the bytes through Bytes, which does that.
    for (const Section& section : sections) {
        // Either size can be the larger: the virtual one when the section ends in zeros that are
        // not stored, the raw one when the file pads it. With virtual_address 0x1000, virtual_size
        // 0x300, raw_offset 0x400 and raw_size 0x200, the address 0x1150 gives offset 0x550, while
        // 0x1250 is inside the section but has no bytes in the file.
        uint32_t extent = section.virtual_size > section.raw_size ? section.virtual_size : section.raw_size;
        // The difference is compared instead of virtual_address + extent, which could overflow 32
        // bits in a damaged header.
        if (rva >= section.virtual_address && rva - section.virtual_address < extent) {
            uint32_t inside = rva - section.virtual_address;
            if (inside >= section.raw_size) return false;  // in the zero-filled tail, not in the file
            *offset = static_cast<size_t>(section.raw_offset) + inside;
            return true;
        }
    }
    return false;
}

// The flags are independent and a file may set both; check_filter_bytes decides which one counts.
struct Exports {
    bool table;
    bool table_list;
};

// Exports nothing readable when the headers are damaged: such a file is no filter either.
Exports read_exports(const Bytes& file, size_t pe) {
    // The returns ahead of the name loop hand back this pair unchanged, which check_filter_bytes
    // reports as FILTER_FILE_NO_TABLE.
    Exports exports = {false, false};
    uint32_t section_count = 0, optional_size = 0, magic = 0, export_rva = 0;
    // Skips the 4-byte signature and the file header. The caller must already have found those 24
    // bytes inside the file.
    size_t optional = pe + 4 + FILE_HEADER_SIZE;
    // The section count and the optional header's size come from the file header. The optional
    // header must reach past the 8-byte export entry (96 + 8 = 104 bytes), or the address read
    // there would belong to the section table. A zero address means the file exports nothing.
    if (!file.read(pe + 6, 2, &section_count) || !file.read(pe + 20, 2, &optional_size) ||
        !file.read(optional, 2, &magic) || magic != OPTIONAL_MAGIC_PE32 ||
        optional_size < EXPORT_ENTRY_OFFSET + 8 || !file.read(optional + EXPORT_ENTRY_OFFSET, 4, &export_rva) ||
        export_rva == 0) {
        return exports;
    }
    std::vector<Section> sections;
    // The section table follows the optional header at the size the file states, not at a fixed
    // one. With pe 0x80 and a size of 224, the optional header is at 0x98 and the table at 0x178.
    size_t table = optional + optional_size;
    for (uint32_t i = 0; i < section_count; ++i) {
        size_t at = table + i * SECTION_HEADER_SIZE;
        Section section;
        // A section header opens with an 8-byte name, so the fields start at 8. A truncated table
        // ends the whole check here, which also keeps a half-filled Section out of the list.
        if (!file.read(at + 8, 4, &section.virtual_size) || !file.read(at + 12, 4, &section.virtual_address) ||
            !file.read(at + 16, 4, &section.raw_size) || !file.read(at + 20, 4, &section.raw_offset)) {
            return exports;
        }
        sections.push_back(section);
    }
    size_t directory = 0;
    uint32_t name_count = 0, names_rva = 0;
    // The directory is found by its loaded address, so it has to be mapped through the sections
    // before its name count (at 24) and the address of its name list (at 32) can be read.
    if (!file_offset_of(sections, export_rva, &directory) || !file.has(directory, EXPORT_DIRECTORY_SIZE) ||
        !file.read(directory + 24, 4, &name_count) || !file.read(directory + 32, 4, &names_rva) ||
        name_count > MAX_EXPORT_NAMES) {
        return exports;
    }
    size_t names = 0;
    // Without names the list's address may be zero and map to nothing. That is no damage, and the
    // loop below then does not run.
    if (name_count > 0 && !file_offset_of(sections, names_rva, &names)) return exports;
    for (uint32_t i = 0; i < name_count; ++i) {
        uint32_t name_rva = 0;
        size_t name = 0;
        // The list holds addresses, not text, so each name needs a mapping of its own. An entry
        // that cannot be followed is passed over, so that it does not hide the names after it.
        if (!file.read(names + i * 4, 4, &name_rva) || !file_offset_of(sections, name_rva, &name)) continue;
        if (file.text_is(name, "GetFilterTable")) exports.table = true;
        // The loop does not stop at the first match, because a file with both names must have both
        // flags set.
        if (file.text_is(name, "GetFilterTableList")) exports.table_list = true;
    }
    return exports;
}

// Both texts are printf formats given the same arguments, so a translation must take the file name
// first and the machine second, as the English does.
struct Description {
    const char* english;
    const char* japanese;  // code page 932
};

// By verdict, from FILTER_FILE_UNREADABLE on; %s is the file, %04x the machine.
const Description DESCRIPTIONS[] = {
    // %s を読み込めません。
    {"%s cannot be read.",
     "%s \202\360\223\307\202\335\215\236\202\337\202\334\202\271\202\361\201B"},
    // %s は Windows の DLL ではありません (MZ ヘッダがありません)。
    {"%s is not a Windows DLL (no MZ header).",
     "%s \202\315 Windows \202\314 DLL \202\305\202\315\202\240\202\350\202\334\202\271\202\361 (MZ \203w\203b\203_\202\252\202\240\202\350\202\334\202\271\202\361)\201B"},
    // %s は Windows の DLL ではありません (PE ヘッダがありません)。
    {"%s is not a Windows DLL (no PE header).",
     "%s \202\315 Windows \202\314 DLL \202\305\202\315\202\240\202\350\202\334\202\271\202\361 (PE \203w\203b\203_\202\252\202\240\202\350\202\334\202\271\202\361)\201B"},
    // %s はマシン 0x%04x 用で、32 ビット x86 用ではありません (AviUtl は 32 ビットです)。
    {"%s is built for machine 0x%04x, not 32-bit x86 (AviUtl is 32-bit).",
     "%s \202\315\203}\203V\203\223 0x%04x \227p\202\305\201A32 \203r\203b\203g x86 \227p\202\305\202\315\202\240\202\350\202\334\202\271\202\361 (AviUtl \202\315 32 \203r\203b\203g\202\305\202\267)\201B"},
    // %s は 32 ビットのプログラムで、DLL ではありません。
    {"%s is a 32-bit program, not a DLL.",
     "%s \202\315 32 \203r\203b\203g\202\314\203v\203\215\203O\203\211\203\200\202\305\201ADLL \202\305\202\315\202\240\202\350\202\334\202\271\202\361\201B"},
    // %s には複数のフィルタが入っています (GetFilterTableList をエクスポートしています)。Tandrel は1つのファイルの1つのフィルタを動かすので、どれを動かすか決められません。
    {"%s holds several filters (it exports GetFilterTableList): Tandrel runs the one filter of a file and cannot tell which of them to run.",
     "%s \202\311\202\315\225\241\220\224\202\314\203t\203B\203\213\203^\202\252\223\374\202\301\202\304\202\242\202\334\202\267 (GetFilterTableList \202\360\203G\203N\203X\203|\201[\203g\202\265\202\304\202\242\202\334\202\267)\201BTandrel \202\3151\202\302\202\314\203t\203@\203C\203\213\202\3141\202\302\202\314\203t\203B\203\213\203^\202\360\223\256\202\251\202\267\202\314\202\305\201A\202\307\202\352\202\360\223\256\202\251\202\267\202\251\214\210\202\337\202\347\202\352\202\334\202\271\202\361\201B"},
    // %s は GetFilterTable をエクスポートしていません。AviUtl のフィルタではありません。
    {"%s exports no GetFilterTable: it is not an AviUtl filter.",
     "%s \202\315 GetFilterTable \202\360\203G\203N\203X\203|\201[\203g\202\265\202\304\202\242\202\334\202\271\202\361\201BAviUtl \202\314\203t\203B\203\213\203^\202\305\202\315\202\240\202\350\202\334\202\271\202\361\201B"},
};
// The verdicts from FILTER_FILE_UNREADABLE (1) to FILTER_FILE_NO_TABLE (7) need 7 entries. Only
// the number is compared, not the order: each entry must stand at its verdict's place.
static_assert(sizeof(DESCRIPTIONS) / sizeof(DESCRIPTIONS[0]) == FILTER_FILE_NO_TABLE - FILTER_FILE_UNREADABLE + 1,
              "one description per verdict");

// AviUtl's other kinds of plug-in, told by their file names: a filter file is wrapped, these never.
struct OtherPlugin {
    // With its leading dot, so that a name merely ending in the same letters does not match.
    const char* extension;
    const char* english;
    const char* japanese;  // code page 932
};

const OtherPlugin OTHER_PLUGINS[] = {
    // %s は AviUtl の入力プラグイン (.aui) で、フィルタではありません (GetFilterTable をエクスポートしていません)。配置できるのはフィルタ (.auf) だけです。.aui のファイルはそのまま plugins フォルダに置いてください。
    {".aui", "%s is an AviUtl input plug-in (.aui), not a filter: it exports no GetFilterTable. Only a filter (.auf) can be wrapped; a .aui file stays in the plugins folder as it is.",
     "%s \202\315 AviUtl \202\314\223\374\227\315\203\166\203\211\203\117\203\103\203\223 (.aui) \202\305\201\101\203\164\203\102\203\213\203\136\202\305\202\315\202\240\202\350\202\334\202\271\202\361 (GetFilterTable \202\360\203\107\203\116\203\130\203\174\201\133\203\147\202\265\202\304\202\242\202\334\202\271\202\361)\201\102\224\172\222\165\202\305\202\253\202\351\202\314\202\315\203\164\203\102\203\213\203\136 (.auf) \202\276\202\257\202\305\202\267\201\102.aui \202\314\203\164\203\100\203\103\203\213\202\315\202\273\202\314\202\334\202\334 plugins \203\164\203\110\203\213\203\137\202\311\222\165\202\242\202\304\202\255\202\276\202\263\202\242\201\102"},
    // %s は AviUtl の出力プラグイン (.auo) で、フィルタではありません (GetFilterTable をエクスポートしていません)。配置できるのはフィルタ (.auf) だけです。.auo のファイルはそのまま plugins フォルダに置いてください。
    {".auo", "%s is an AviUtl output plug-in (.auo), not a filter: it exports no GetFilterTable. Only a filter (.auf) can be wrapped; a .auo file stays in the plugins folder as it is.",
     "%s \202\315 AviUtl \202\314\217\157\227\315\203\166\203\211\203\117\203\103\203\223 (.auo) \202\305\201\101\203\164\203\102\203\213\203\136\202\305\202\315\202\240\202\350\202\334\202\271\202\361 (GetFilterTable \202\360\203\107\203\116\203\130\203\174\201\133\203\147\202\265\202\304\202\242\202\334\202\271\202\361)\201\102\224\172\222\165\202\305\202\253\202\351\202\314\202\315\203\164\203\102\203\213\203\136 (.auf) \202\276\202\257\202\305\202\267\201\102.auo \202\314\203\164\203\100\203\103\203\213\202\315\202\273\202\314\202\334\202\334 plugins \203\164\203\110\203\213\203\137\202\311\222\165\202\242\202\304\202\255\202\276\202\263\202\242\201\102"},
    // %s は AviUtl の色変換プラグイン (.auc) で、フィルタではありません (GetFilterTable をエクスポートしていません)。配置できるのはフィルタ (.auf) だけです。.auc のファイルはそのまま plugins フォルダに置いてください。
    {".auc", "%s is an AviUtl colour-space plug-in (.auc), not a filter: it exports no GetFilterTable. Only a filter (.auf) can be wrapped; a .auc file stays in the plugins folder as it is.",
     "%s \202\315 AviUtl \202\314\220\106\225\317\212\267\203\166\203\211\203\117\203\103\203\223 (.auc) \202\305\201\101\203\164\203\102\203\213\203\136\202\305\202\315\202\240\202\350\202\334\202\271\202\361 (GetFilterTable \202\360\203\107\203\116\203\130\203\174\201\133\203\147\202\265\202\304\202\242\202\334\202\271\202\361)\201\102\224\172\222\165\202\305\202\253\202\351\202\314\202\315\203\164\203\102\203\213\203\136 (.auf) \202\276\202\257\202\305\202\267\201\102.auc \202\314\203\164\203\100\203\103\203\213\202\315\202\273\202\314\202\334\202\334 plugins \203\164\203\110\203\213\203\137\202\311\222\165\202\242\202\304\202\255\202\276\202\263\202\242\201\102"},
    // %s は AviUtl の言語プラグイン (.aul) で、フィルタではありません (GetFilterTable をエクスポートしていません)。配置できるのはフィルタ (.auf) だけです。.aul のファイルはそのまま plugins フォルダに置いてください。
    {".aul", "%s is an AviUtl language plug-in (.aul), not a filter: it exports no GetFilterTable. Only a filter (.auf) can be wrapped; a .aul file stays in the plugins folder as it is.",
     "%s \202\315 AviUtl \202\314\214\276\214\352\203\166\203\211\203\117\203\103\203\223 (.aul) \202\305\201\101\203\164\203\102\203\213\203\136\202\305\202\315\202\240\202\350\202\334\202\271\202\361 (GetFilterTable \202\360\203\107\203\116\203\130\203\174\201\133\203\147\202\265\202\304\202\242\202\334\202\271\202\361)\201\102\224\172\222\165\202\305\202\253\202\351\202\314\202\315\203\164\203\102\203\213\203\136 (.auf) \202\276\202\257\202\305\202\267\201\102.aul \202\314\203\164\203\100\203\103\203\213\202\315\202\273\202\314\202\334\202\334 plugins \203\164\203\110\203\213\203\137\202\311\222\165\202\242\202\304\202\255\202\276\202\263\202\242\201\102"},
};

// The other kind of plug-in a file's name says it is, or null.
const OtherPlugin* other_plugin_named(const char* name) {
    size_t length = strlen(name);
    for (const OtherPlugin& plugin : OTHER_PLUGINS) {
        size_t extension_length = strlen(plugin.extension);
        // The length test keeps the pointer from starting before the name. For "IN.AUI" the
        // comparison begins at index 2, and case is ignored.
        if (length >= extension_length && _stricmp(name + length - extension_length, plugin.extension) == 0) {
            return &plugin;
        }
    }
    return nullptr;
}

}  // namespace

bool read_whole_file(const char* path, std::vector<unsigned char>* bytes) {
    // Nothing from an earlier call stays in the result. After a read error the vector holds the
    // part read so far, so callers must heed the return value.
    bytes->clear();
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return false;
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before the file is closed. An empty file counts as read, and check_filter_bytes then reports
    // it as having no MZ header.
    bool complete = ferror(file) == 0;
    fclose(file);
    return complete;
}

// The checks run from the outermost header inwards, each relying on the ones before it, and the
// first that fails gives the verdict. The exports are looked up last, once the file is known to be
// an x86 DLL.
FilterFileCheck check_filter_bytes(const std::vector<unsigned char>& bytes) {
    Bytes file(bytes);
    uint32_t pe = 0, machine = 0, characteristics = 0;
    // The size test comes first so that bytes[0] and bytes[1] exist even for an empty file. The
    // 0x40 bytes also cover the field at 0x3c, which holds the PE header's offset.
    if (!file.has(0, 0x40) || bytes[0] != 'M' || bytes[1] != 'Z' || !file.read(0x3c, 4, &pe)) {
        return FilterFileCheck{FILTER_FILE_NO_MZ_HEADER, 0};
    }
    // The offset comes from the file and may be any 32-bit value, so it is checked before use. The
    // 24 bytes required here cover the machine at pe + 4 and the characteristics at pe + 22, so
    // the results of those two reads need no test.
    if (!file.has(pe, 4 + FILE_HEADER_SIZE) || memcmp(&bytes[pe], "PE\0\0", 4) != 0) {
        return FilterFileCheck{FILTER_FILE_NO_PE_HEADER, 0};
    }
    file.read(pe + 4, 2, &machine);
    // Passes the value found on for the message: a 64-bit x86 DLL is shown as 0x8664.
    if (machine != MACHINE_I386) return FilterFileCheck{FILTER_FILE_OTHER_MACHINE, machine};
    file.read(pe + 22, 2, &characteristics);
    if ((characteristics & CHARACTERISTIC_DLL) == 0) return FilterFileCheck{FILTER_FILE_PROGRAM, machine};
    Exports exports = read_exports(file, pe);
    // Asked before the single table, so a file that exports both functions is refused as holding
    // several filters.
    if (exports.table_list) return FilterFileCheck{FILTER_FILE_SEVERAL_FILTERS, machine};
    if (!exports.table) return FilterFileCheck{FILTER_FILE_NO_TABLE, machine};
    return FilterFileCheck{FILTER_FILE_OK, machine};
}

// TandrelWrap.exe does not come through here: it reads the file itself and passes the bytes to
// check_filter_bytes, so the bytes it checks are the ones it writes out as copies.
FilterFileCheck check_filter_file(const char* path) {
    std::vector<unsigned char> bytes;
    if (!read_whole_file(path, &bytes)) return FilterFileCheck{FILTER_FILE_UNREADABLE, 0};
    return check_filter_bytes(bytes);
}

std::string describe_filter_file(const FilterFileCheck& check, const char* shown_name, bool japanese) {
    // Must come before the lookup, where FILTER_FILE_OK would give the index -1.
    if (check.verdict == FILTER_FILE_OK) return std::string();
    const Description& description = DESCRIPTIONS[check.verdict - FILTER_FILE_UNREADABLE];
    const char* format = japanese ? description.japanese : description.english;
    // Without a filter table, a file named as another kind of plug-in is most likely that kind.
    const OtherPlugin* other = check.verdict == FILTER_FILE_NO_TABLE ? other_plugin_named(shown_name) : nullptr;
    // These formats take the file name only; the machine passed below is then an extra argument,
    // which snprintf ignores.
    if (other != nullptr) format = japanese ? other->japanese : other->english;
    // Room for the format and the name together. The machine, a 16-bit value, prints as four
    // digits in place of the four characters of %04x, so the 16 spare bytes easily hold the
    // terminator.
    std::vector<char> text(strlen(format) + strlen(shown_name) + 16);
    // The name goes in as an argument, not as part of the format, so a percent sign in a file name
    // is printed as it is.
    snprintf(text.data(), text.size(), format, shown_name, check.machine);
    return text.data();
}
