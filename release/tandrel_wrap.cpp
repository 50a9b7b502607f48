// TandrelWrap: lays out an AviUtl filter as the body korvane.dll and its numbered copies beside
// the Tandrel.auf for any filter, on the user's own Windows machine. It reads the filter file and
// the Tandrel.auf, and runs neither.
#include "release/build_marker.h"
#include "release/filter_file_check.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// One text in both languages, used as a printf format by say_to. The two strings of an entry must
// hold the same conversions in the same order, since the same arguments are passed whichever is
// chosen.
struct Message {
    const char* english;
    // Octal escapes keep these bytes independent of the encoding the source is saved in. An escape
    // takes at most three digits, so a digit of the text may follow one directly, as in "\2042",
    // which is the byte \204 and then the character 2.
    const char* japanese;  // code page 932
};

// Each value is an index into MESSAGES, so the two lists must stay in the same order. A new
// message goes before MESSAGE_PRESS_ENTER, because the size check below counts on that one being
// last.
enum MessageId {
    MESSAGE_USAGE,
    MESSAGE_NO_TANDREL,
    MESSAGE_NOT_TANDREL,
    MESSAGE_ONE_FILTER_BUILD,
    MESSAGE_BAD_COUNT,
    MESSAGE_COUNT_DIFFERS,
    MESSAGE_OTHER_FILTER,
    MESSAGE_CANNOT_WRITE,
    MESSAGE_NOTHING_CHANGED,
    MESSAGE_PARTLY_REPLACED,
    MESSAGE_WROTE,
    MESSAGE_REMOVED,
    MESSAGE_DONE,
    MESSAGE_INI_COPIED,
    MESSAGE_MOVE_ORIGINAL,
    MESSAGE_PRESS_ENTER,
};

// Indexed by MessageId. The assertion after the table compares only the number of entries: two
// swapped rows would still compile, and vfprintf could then read arguments of the wrong type.
const Message MESSAGES[] = {
    // TandrelWrap は、同じフォルダの Tandrel.auf 用に AviUtl のフィルタを配置します。\nフィルタのファイル (.auf) を TandrelWrap.exe にドロップするか、次を実行してください。\n  TandrelWrap.exe [--replace] PATH\filter.auf [N]\nN: インスタンス数 (2 から 8)。省略すると TandrelWrap.exe と同じフォルダの Tandrel.auf の数です。\n--replace: 以前ここに配置した別のフィルタのファイルを置き換えます。\n
    {"TandrelWrap lays out an AviUtl filter for the Tandrel.auf beside it.\nDrop the filter file (.auf) on TandrelWrap.exe, or run:\n  TandrelWrap.exe [--replace] PATH\\filter.auf [N]\nN: the number of instances, 2 to 8 (without it: that of the Tandrel.auf beside TandrelWrap.exe).\n--replace: replace the files of another filter laid out here before.\n",
     "TandrelWrap \202\315\201A\223\257\202\266\203t\203H\203\213\203_\202\314 Tandrel.auf \227p\202\311 AviUtl \202\314\203t\203B\203\213\203^\202\360\224z\222u\202\265\202\334\202\267\201B\n\203t\203B\203\213\203^\202\314\203t\203@\203C\203\213 (.auf) \202\360 TandrelWrap.exe \202\311\203h\203\215\203b\203v\202\267\202\351\202\251\201A\216\237\202\360\216\300\215s\202\265\202\304\202\255\202\276\202\263\202\242\201B\n  TandrelWrap.exe [--replace] PATH\\filter.auf [N]\nN: \203C\203\223\203X\203^\203\223\203X\220\224 (2 \202\251\202\347 8)\201B\217\310\227\252\202\267\202\351\202\306 TandrelWrap.exe \202\306\223\257\202\266\203t\203H\203\213\203_\202\314 Tandrel.auf \202\314\220\224\202\305\202\267\201B\n--replace: \210\310\221O\202\261\202\261\202\311\224z\222u\202\265\202\275\225\312\202\314\203t\203B\203\213\203^\202\314\203t\203@\203C\203\213\202\360\222u\202\253\212\267\202\246\202\334\202\267\201B\n"},
    // TandrelWrap.exe と同じフォルダに Tandrel.auf がありません (%s)。Tandrel-any の zip 全体を AviUtl の plugins フォルダに展開してそこの TandrelWrap.exe を使うか、インスタンス数を指定してください: TandrelWrap.exe filter.auf N\n
    {"There is no Tandrel.auf beside TandrelWrap.exe (%s). Unpack the whole Tandrel-any zip into AviUtl's plugins folder and use the TandrelWrap.exe there, or give the number of instances: TandrelWrap.exe filter.auf N\n",
     "TandrelWrap.exe \202\306\223\257\202\266\203t\203H\203\213\203_\202\311 Tandrel.auf \202\252\202\240\202\350\202\334\202\271\202\361 (%s)\201BTandrel-any \202\314 zip \221S\221\314\202\360 AviUtl \202\314 plugins \203t\203H\203\213\203_\202\311\223W\212J\202\265\202\304\202\273\202\261\202\314 TandrelWrap.exe \202\360\216g\202\244\202\251\201A\203C\203\223\203X\203^\203\223\203X\220\224\202\360\216w\222\350\202\265\202\304\202\255\202\276\202\263\202\242: TandrelWrap.exe filter.auf N\n"},
    // %s には Tandrel のビルド情報がありません。このリリースの Tandrel.auf ではありません。Tandrel-any の zip を展開し直すか、インスタンス数を指定してください。\n
    {"%s carries no Tandrel build marker: it is not a Tandrel.auf of this release. Unpack the Tandrel-any zip again, or give the number of instances.\n",
     "%s \202\311\202\315 Tandrel \202\314\203r\203\213\203h\217\356\225\361\202\252\202\240\202\350\202\334\202\271\202\361\201B\202\261\202\314\203\212\203\212\201[\203X\202\314 Tandrel.auf \202\305\202\315\202\240\202\350\202\334\202\271\202\361\201BTandrel-any \202\314 zip \202\360\223W\212J\202\265\222\274\202\267\202\251\201A\203C\203\223\203X\203^\203\223\203X\220\224\202\360\216w\222\350\202\265\202\304\202\255\202\276\202\263\202\242\201B\n"},
    // %s は1つのフィルタ専用のビルドで、ほかのフィルタではコード 2729 で停止します。Tandrel-any の zip の Tandrel.auf を使ってください。\n
    {"%s is built for one filter only and stops with code 2729 for any other. Use the Tandrel.auf of a Tandrel-any zip.\n",
     "%s \202\3151\202\302\202\314\203t\203B\203\213\203^\220\352\227p\202\314\203r\203\213\203h\202\305\201A\202\331\202\251\202\314\203t\203B\203\213\203^\202\305\202\315\203R\201[\203h 2729 \202\305\222\342\216~\202\265\202\334\202\267\201BTandrel-any \202\314 zip \202\314 Tandrel.auf \202\360\216g\202\301\202\304\202\255\202\276\202\263\202\242\201B\n"},
    // インスタンス数は 2 から 8 です ("%s" は使えません)。\n
    {"The number of instances must be 2 to 8, not \"%s\".\n",
     "\203C\203\223\203X\203^\203\223\203X\220\224\202\315 2 \202\251\202\347 8 \202\305\202\267 (\"%s\" \202\315\216g\202\246\202\334\202\271\202\361)\201B\n"},
    // 注意: 指定どおり %d インスタンス分のコピーを書き込みますが、ここの Tandrel.auf は %d インスタンスで動きます。\n
    {"Note: the copies for %d instances are written as asked, but the Tandrel.auf here runs %d.\n",
     "\222\215\210\323: \216w\222\350\202\307\202\250\202\350 %d \203C\203\223\203X\203^\203\223\203X\225\252\202\314\203R\203s\201[\202\360\217\221\202\253\215\236\202\335\202\334\202\267\202\252\201A\202\261\202\261\202\314 Tandrel.auf \202\315 %d \203C\203\223\203X\203^\203\223\203X\202\305\223\256\202\253\202\334\202\267\201B\n"},
    // TandrelWrap.exe と同じフォルダの %s は %s とは別のフィルタです。そのフィルタをこのフィルタで置き換えるには、次を実行してください。\n  TandrelWrap.exe --replace "%s"\n
    {"%s beside TandrelWrap.exe is another filter than %s. To replace that filter by this one, run:\n  TandrelWrap.exe --replace \"%s\"\n",
     "TandrelWrap.exe \202\306\223\257\202\266\203t\203H\203\213\203_\202\314 %s \202\315 %s \202\306\202\315\225\312\202\314\203t\203B\203\213\203^\202\305\202\267\201B\202\273\202\314\203t\203B\203\213\203^\202\360\202\261\202\314\203t\203B\203\213\203^\202\305\222u\202\253\212\267\202\246\202\351\202\311\202\315\201A\216\237\202\360\216\300\215s\202\265\202\304\202\255\202\276\202\263\202\242\201B\n  TandrelWrap.exe --replace \"%s\"\n"},
    // %s に書き込めません (Windows のエラー %lu)。フォルダが読み取り専用か、AviUtl が実行中ではありませんか。AviUtl を終了するか、書き込めるフォルダに置いてください。\n
    {"%s cannot be written (Windows error %lu). Is the folder read-only, or is AviUtl running? Close AviUtl, or put the Tandrel folder where you may write.\n",
     "%s \202\311\217\221\202\253\215\236\202\337\202\334\202\271\202\361 (Windows \202\314\203G\203\211\201[ %lu)\201B\203t\203H\203\213\203_\202\252\223\307\202\335\216\346\202\350\220\352\227p\202\251\201AAviUtl \202\252\216\300\215s\222\206\202\305\202\315\202\240\202\350\202\334\202\271\202\361\202\251\201BAviUtl \202\360\217I\227\271\202\267\202\351\202\251\201A\217\221\202\253\215\236\202\337\202\351\203t\203H\203\213\203_\202\311\222u\202\242\202\304\202\255\202\276\202\263\202\242\201B\n"},
    // 何も変更していません。\n
    {"Nothing was changed.\n",
     "\211\275\202\340\225\317\215X\202\265\202\304\202\242\202\334\202\271\202\361\201B\n"},
    // %s を配置できませんでした (Windows のエラー %lu)。上に表示したファイルはすでに新しくなっています。フォルダに書き込めるようにしてから、もう一度 TandrelWrap.exe を実行してください。\n
    {"%s could not be put in place (Windows error %lu); the files listed above are new already. Run TandrelWrap.exe again once the folder can be written.\n",
     "%s \202\360\224z\222u\202\305\202\253\202\334\202\271\202\361\202\305\202\265\202\275 (Windows \202\314\203G\203\211\201[ %lu)\201B\217\343\202\311\225\\\216\246\202\265\202\275\203t\203@\203C\203\213\202\315\202\267\202\305\202\311\220V\202\265\202\255\202\310\202\301\202\304\202\242\202\334\202\267\201B\203t\203H\203\213\203_\202\311\217\221\202\253\215\236\202\337\202\351\202\346\202\244\202\311\202\265\202\304\202\251\202\347\201A\202\340\202\244\210\352\223x TandrelWrap.exe \202\360\216\300\215s\202\265\202\304\202\255\202\276\202\263\202\242\201B\n"},
    //   %s\n
    {"  %s\n",
     "  %s\n"},
    //   %s を削除しました (置き換えたフィルタの設定)\n
    {"  %s removed (the settings of the filter replaced)\n",
     "  %s \202\360\215\355\217\234\202\265\202\334\202\265\202\275 (\222u\202\253\212\267\202\246\202\275\203t\203B\203\213\203^\202\314\220\335\222\350)\n"},
    // 完了: %s を %d インスタンス用に TandrelWrap.exe と同じフォルダに配置しました:\n
    {"Done: %s is laid out for %d instances beside TandrelWrap.exe:\n",
     "\212\256\227\271: %s \202\360 %d \203C\203\223\203X\203^\203\223\203X\227p\202\311 TandrelWrap.exe \202\306\223\257\202\266\203t\203H\203\213\203_\202\311\224z\222u\202\265\202\334\202\265\202\275:\n"},
    // フィルタの設定ファイル %s を各モジュールの設定ファイル (korvane.dll.ini, korvane-2.dll.ini, ...) としてコピーしました。すべてのインスタンスが同じ設定を読みます。\n
    {"The filter's settings file %s is copied as each module's own (korvane.dll.ini, korvane-2.dll.ini, ...): every instance reads the same settings.\n",
     "\203t\203B\203\213\203^\202\314\220\335\222\350\203t\203@\203C\203\213 %s \202\360\212e\203\202\203W\203\205\201[\203\213\202\314\220\335\222\350\203t\203@\203C\203\213 (korvane.dll.ini, korvane-2.dll.ini, ...) \202\306\202\265\202\304\203R\203s\201[\202\265\202\334\202\265\202\275\201B\202\267\202\327\202\304\202\314\203C\203\223\203X\203^\203\223\203X\202\252\223\257\202\266\220\335\222\350\202\360\223\307\202\335\202\334\202\267\201B\n"},
    // 元の %s を AviUtl の plugins フォルダの外へ移してください (残すと AviUtl はそのフィルタを Tandrel のものと合わせて2回読み込みます)。そのあと AviUtl を再起動してください。\n
    {"Now move the original %s out of AviUtl's plugins folder (AviUtl would load that filter as well as Tandrel's, twice), then restart AviUtl.\n",
     "\214\263\202\314 %s \202\360 AviUtl \202\314 plugins \203t\203H\203\213\203_\202\314\212O\202\326\210\332\202\265\202\304\202\255\202\276\202\263\202\242 (\216c\202\267\202\306 AviUtl \202\315\202\273\202\314\203t\203B\203\213\203^\202\360 Tandrel \202\314\202\340\202\314\202\306\215\207\202\355\202\271\202\3042\211\361\223\307\202\335\215\236\202\335\202\334\202\267)\201B\202\273\202\314\202\240\202\306 AviUtl \202\360\215\304\213N\223\256\202\265\202\304\202\255\202\276\202\263\202\242\201B\n"},
    // Enter キーを押すとこのウィンドウを閉じます。\n
    {"Press Enter to close this window.\n",
     "Enter \203L\201[\202\360\211\237\202\267\202\306\202\261\202\314\203E\203B\203\223\203h\203E\202\360\225\302\202\266\202\334\202\267\201B\n"},
};
static_assert(sizeof(MESSAGES) / sizeof(MESSAGES[0]) == MESSAGE_PRESS_ENTER + 1, "one text per message");

// Both limits serve twice: they bound the count typed by the user and the count read from the
// marker.
const int MIN_INSTANCES = 2;
// Must stay a single digit, because wrap accepts a typed count of exactly one character. It also
// sets how far wrap looks for old settings files to delete.
const int MAX_INSTANCES = 8;
const char NEW_SUFFIX[] = ".new";  // written aside, then renamed over the old file

// AviUtl's users on Japanese Windows read Japanese; the texts are in the code page they run.
bool user_reads_japanese() { return GetACP() == 932; }

// Picks the language on each call and passes the arguments on to vfprintf, which cannot check
// them: a std::string must be given as c_str(), and an error code cast to unsigned long for %lu.
void say_to(FILE* stream, MessageId id, ...) {
    va_list arguments;
    va_start(arguments, id);
    vfprintf(stream, user_reads_japanese() ? MESSAGES[id].japanese : MESSAGES[id].english, arguments);
    va_end(arguments);
    // Some runs write to both stdout and stderr; flushing after each message keeps them in the
    // order they were said, even when the output goes to a file or a pipe.
    fflush(stream);
}

// Gives the part before the last separator, without the separator, so callers add their own. A
// bare name gives ".", which still forms a usable relative path once a file name is appended.
std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A directory of that name counts as no file, so wrap neither tries to read one as a plug-in or
// module nor takes one for a settings file.
bool file_exists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// What the Tandrel.auf beside the program says of itself, read as data: its DllMain never runs.
enum MarkerState { NO_PLUGIN_FILE, NO_MARKER, MARKER_READ };

// To be relied on only after MARKER_READ: read_build_marker stores the fields before it checks
// them, so a rejected marker may leave odd values here.
struct BuildMarker {
    int instance_count;
    // Not checked by the reader. wrap compares it with TANDREL_IDENTITY_OF_BODY and refuses any
    // other value.
    int identity_kind;
};

// Maps the plug-in as data, finds the marker resource by the name and type from build_marker.h,
// and decodes three 16-bit words: layout, instance count, identity kind. Each step runs only if
// the one before succeeded, so any failure falls through to the single FreeLibrary and returns
// NO_MARKER.
MarkerState read_build_marker(const std::string& plugin_path, BuildMarker* marker) {
    if (!file_exists(plugin_path)) return NO_PLUGIN_FILE;
    HMODULE module = LoadLibraryExA(plugin_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return NO_MARKER;
    MarkerState state = NO_MARKER;
    HRSRC resource = FindResourceA(module, TANDREL_MARKER_NAME, TANDREL_MARKER_TYPE);
    HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    // This points into the mapped file and is valid only until FreeLibrary, which is why the
    // values are copied into *marker instead of being handed out as a pointer.
    const unsigned char* words = loaded != nullptr ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
    // Three words of two bytes each; a shorter resource must not be read at all.
    if (words != nullptr && SizeofResource(module, resource) >= 6) {
        // Low byte first, put together byte by byte so that alignment does not matter. For the
        // count, the bytes 4, 0 give 4, while 4, 1 give 4 + 256 = 260, which the range check below
        // turns down.
        int layout = words[0] | (words[1] << 8);
        marker->instance_count = words[2] | (words[3] << 8);
        marker->identity_kind = words[4] | (words[5] << 8);
        if (layout == TANDREL_MARKER_LAYOUT && marker->instance_count >= MIN_INSTANCES &&
            marker->instance_count <= MAX_INSTANCES) {
            state = MARKER_READ;
        }
    }
    FreeLibrary(module);
    return state;
}

// Numbering starts at 1, and the first module has no number: 1 gives korvane.dll, 2 gives
// korvane-2.dll, 8 gives korvane-8.dll. Loops over the modules must therefore start at 1 as well.
std::string module_name(int index) {
    return index == 1 ? std::string("korvane.dll") : "korvane-" + std::to_string(index) + ".dll";
}

// One file to be put in place: its final path and its content. wrap adds NEW_SUFFIX to the path
// while the file is still waiting to be renamed.
struct Output {
    std::string path;
    // Borrowed, not owned. All modules share one buffer and all settings files another, so both
    // must outlive the list and stay unchanged until the last write.
    const std::vector<unsigned char>* bytes;
};

// Creates or overwrites the file and writes all the bytes, or leaves no partial file behind and
// returns false with the reason in GetLastError. An empty buffer skips the loop and gives an empty
// file.
bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    bool complete = true;
    while (complete && done < bytes.size()) {
        DWORD written = 0;
        // Pieces of at most 1 MiB keep the size within a DWORD. A file of 2,500,000 bytes goes out
        // as 1,048,576, 1,048,576 and 402,848.
        DWORD chunk = static_cast<DWORD>(bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20));
        // Fewer bytes written than asked counts as a failure even if the call itself succeeds, so
        // a cut-off module is never renamed into place.
        complete = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    // Taken before CloseHandle and DeleteFileA, either of which may overwrite it, and set again
    // below for the caller's message.
    DWORD error = GetLastError();
    // CloseHandle stands first so that it runs even after a failed write; the other way round, &&
    // would skip it and the open handle would block the deletion.
    complete = CloseHandle(file) && complete;
    if (!complete) {
        DeleteFileA(path.c_str());
        SetLastError(error);
        return false;
    }
    return true;
}

// Waits for Enter when the program has a console window of its own (a file dropped on it), so
// that the user can read what it said before the window closes.
void pause_if_own_console() {
    DWORD mode = 0, processes[2];
    // GetConsoleMode fails when the input is a pipe or a file, so a script is not held up waiting
    // for Enter. A process count of 1 means no shell shares the console; with more processes than
    // the array holds, the call returns the number needed, which is not 1 either.
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) && GetConsoleProcessList(processes, 2) == 1) {
        say_to(stdout, MESSAGE_PRESS_ENTER);
        getchar();
    }
}

struct Arguments {
    std::string filter;
    // Kept as text so that a bad value can be quoted back to the user. Empty means that the count
    // comes from the Tandrel.auf.
    std::string count;
    bool replace = false;
};

// Accepts --replace at any position and takes everything else in order as the filter path and then
// the count. "a.auf --replace 4" gives filter a.auf, count "4" and replace set. Any other switch
// is taken as a plain argument, and no plain argument or more than two returns false, which makes
// main show the usage.
bool parse_arguments(int argc, char** argv, Arguments* arguments) {
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--replace") == 0) {
            arguments->replace = true;
        } else {
            plain.push_back(argv[i]);
        }
    }
    if (plain.empty() || plain.size() > 2) return false;
    arguments->filter = plain[0];
    if (plain.size() == 2) arguments->count = plain[1];
    return true;
}

// Does the whole job in an order that matters: all checks come first, then every file is written
// under a temporary name, then the renames, and only after those are old settings deleted. Up to
// the first rename a refusal can truthfully say that nothing was changed. Returns 0 when
// everything is in place and 1 otherwise.
int wrap(const Arguments& arguments) {
    char own_path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, own_path, sizeof(own_path));
    // A result equal to the buffer size means the path was cut short; its folder would be the
    // wrong place to write to.
    if (length == 0 || length >= sizeof(own_path)) return 1;
    std::string folder = folder_of(own_path);
    std::string plugin_path = folder + "\\Tandrel.auf";

    BuildMarker marker = {0, TANDREL_IDENTITY_OF_BODY};
    MarkerState marker_state = read_build_marker(plugin_path, &marker);
    // Checked before the count, so giving a number does not get round it: a build for one filter
    // would refuse the copies however many there are.
    if (marker_state == MARKER_READ && marker.identity_kind != TANDREL_IDENTITY_OF_BODY) {
        say_to(stderr, MESSAGE_ONE_FILTER_BUILD, plugin_path.c_str());
        say_to(stderr, MESSAGE_NOTHING_CHANGED);
        return 1;
    }
    // Holds a usable number only after MARKER_READ. In the other states it is either replaced by
    // the typed count or never used, because the branch below returns.
    int count = marker.instance_count;
    // A typed count wins over the marker and also allows a run with no readable Tandrel.auf at
    // all.
    if (!arguments.count.empty()) {
        const std::string& given = arguments.count;
        // Exactly one character from '2' to '8': "4" passes and becomes '4' - '0' = 4, "1" and "9"
        // are out of range, and "04" and "10" fail on their length.
        if (given.size() != 1 || given[0] < '0' + MIN_INSTANCES || given[0] > '0' + MAX_INSTANCES) {
            say_to(stderr, MESSAGE_BAD_COUNT, given.c_str());
            say_to(stderr, MESSAGE_NOTHING_CHANGED);
            return 1;
        }
        count = given[0] - '0';
    } else if (marker_state != MARKER_READ) {
        say_to(stderr, marker_state == NO_PLUGIN_FILE ? MESSAGE_NO_TANDREL : MESSAGE_NOT_TANDREL, plugin_path.c_str());
        say_to(stderr, MESSAGE_NOTHING_CHANGED);
        return 1;
    }

    const char* filter = arguments.filter.c_str();
    std::vector<unsigned char> filter_bytes;
    // A file that cannot be read is turned into a verdict like the others, so one branch reports
    // every problem. The bytes checked here are the same ones written later; the filter file is
    // not read again in between.
    FilterFileCheck check = read_whole_file(filter, &filter_bytes) ? check_filter_bytes(filter_bytes)
                                                                   : FilterFileCheck{FILTER_FILE_UNREADABLE, 0};
    if (check.verdict != FILTER_FILE_OK) {
        fprintf(stderr, "%s\n", describe_filter_file(check, filter, user_reads_japanese()).c_str());
        say_to(stderr, MESSAGE_NOTHING_CHANGED);
        return 1;
    }
    // The suffix goes after the full name: filter.auf has filter.auf.ini, just as the copy
    // korvane-2.dll gets korvane-2.dll.ini.
    std::string ini_path = arguments.filter + ".ini";
    std::vector<unsigned char> ini_bytes;
    bool has_ini = file_exists(ini_path) && read_whole_file(ini_path.c_str(), &ini_bytes);

    // Files of another filter laid out here before are replaced only when the user says so.
    std::vector<Output> outputs;
    std::string other_filter_file;
    for (int index = 1; index <= count; ++index) {
        std::string path = folder + "\\" + module_name(index);
        std::vector<unsigned char> existing;
        // Existing modules are compared byte for byte, so laying out the same filter again needs
        // no --replace. A module that cannot be read counts as another filter. Only the first
        // mismatch is kept, for the message, and later modules are then not read.
        if (other_filter_file.empty() && file_exists(path) &&
            (!read_whole_file(path.c_str(), &existing) || existing != filter_bytes)) {
            other_filter_file = path;
        }
        outputs.push_back(Output{path, &filter_bytes});
        // Settings files already beside the modules are not compared; they are overwritten
        // whenever the filter brings its own. With 3 instances and a settings file the list holds
        // 6 entries, each module followed by its settings.
        if (has_ini) outputs.push_back(Output{path + ".ini", &ini_bytes});
    }
    if (!other_filter_file.empty() && !arguments.replace) {
        say_to(stderr, MESSAGE_OTHER_FILTER, other_filter_file.c_str(), filter, filter);
        say_to(stderr, MESSAGE_NOTHING_CHANGED);
        return 1;
    }
    if (marker_state == MARKER_READ && count != marker.instance_count) {
        say_to(stdout, MESSAGE_COUNT_DIFFERS, count, marker.instance_count);
    }

    // Everything is written aside first: a folder that refuses a write keeps what it held.
    for (size_t i = 0; i < outputs.size(); ++i) {
        std::string aside = outputs[i].path + NEW_SUFFIX;
        if (!write_file(aside, *outputs[i].bytes)) {
            // Saved before the deletions below can change it.
            DWORD error = GetLastError();
            // Only the files before i need removing, since write_file has already deleted what it
            // left of the failing one.
            for (size_t j = 0; j < i; ++j) DeleteFileA((outputs[j].path + NEW_SUFFIX).c_str());
            say_to(stderr, MESSAGE_CANNOT_WRITE, aside.c_str(), static_cast<unsigned long>(error));
            say_to(stderr, MESSAGE_NOTHING_CHANGED);
            return 1;
        }
    }
    // Renaming inside one folder copies no data, so little can still fail here beyond a target
    // that is in use or protected, such as a module AviUtl has loaded. There is no way back for
    // files already renamed.
    for (size_t i = 0; i < outputs.size(); ++i) {
        std::string aside = outputs[i].path + NEW_SUFFIX;
        if (!MoveFileExA(aside.c_str(), outputs[i].path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            DWORD error = GetLastError();
            // Starts at i, because the file that failed to move still has its temporary copy. If
            // entry 2 of 6 fails, copies 2 to 5 are deleted, and entries 0 and 1 are listed as
            // already new.
            for (size_t j = i; j < outputs.size(); ++j) DeleteFileA((outputs[j].path + NEW_SUFFIX).c_str());
            for (size_t j = 0; j < i; ++j) say_to(stderr, MESSAGE_WROTE, file_name_of(outputs[j].path).c_str());
            say_to(stderr, MESSAGE_PARTLY_REPLACED, outputs[i].path.c_str(), static_cast<unsigned long>(error));
            return 1;
        }
    }
    say_to(stdout, MESSAGE_DONE, filter, count);
    for (const Output& output : outputs) say_to(stdout, MESSAGE_WROTE, file_name_of(output.path).c_str());
    // Without a settings file of its own, the settings of the filter replaced must not stay.
    if (!has_ini && !other_filter_file.empty()) {
        // Goes up to the maximum, not to count: after a change from 8 instances to 4, the old
        // filter's settings for modules 5 to 8 go too.
        for (int index = 1; index <= MAX_INSTANCES; ++index) {
            std::string stale = folder + "\\" + module_name(index) + ".ini";
            // A file that cannot be deleted is only left out of the report; the modules are in
            // place by now, so the run still counts as done.
            if (file_exists(stale) && DeleteFileA(stale.c_str())) {
                say_to(stdout, MESSAGE_REMOVED, file_name_of(stale).c_str());
            }
        }
    }
    if (has_ini) say_to(stdout, MESSAGE_INI_COPIED, ini_path.c_str());
    say_to(stdout, MESSAGE_MOVE_ORIGINAL, filter);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    // The exit status for a wrong command line, distinct from the 1 that wrap returns when it
    // refuses or fails.
    int status = 2;
    if (parse_arguments(argc, argv, &arguments)) {
        status = wrap(arguments);
    } else {
        say_to(stderr, MESSAGE_USAGE);
    }
    // Reached on every path, so that errors and the usage text also stay readable in a window
    // opened by dropping a file.
    pause_if_own_console();
    return status;
}
