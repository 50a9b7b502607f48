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

enum MessageId {
    MESSAGE_USAGE,
    MESSAGE_NO_TANDREL,
    MESSAGE_NOT_TANDREL,
    MESSAGE_ONE_FILTER_BUILD,
    MESSAGE_BAD_COUNT,
    MESSAGE_COUNT_DIFFERS,
    MESSAGE_COUNT_OF_MACHINE,
    MESSAGE_INPUT_IS_TANDREL,
    MESSAGE_INPUT_IS_OWN_MODULE,
    MESSAGE_OTHER_FILTER,
    MESSAGE_CANNOT_WRITE,
    MESSAGE_CANNOT_REPLACE,
    MESSAGE_NOTHING_CHANGED,
    MESSAGE_NOT_RESTORED,
    MESSAGE_WROTE,
    MESSAGE_REMOVED,
    MESSAGE_REMOVED_COPY,
    MESSAGE_OLD_LEFT,
    MESSAGE_DONE,
    MESSAGE_INI_COPIED,
    MESSAGE_MOVE_ORIGINAL,
    MESSAGE_PRESS_ENTER,
};

const Message MESSAGES[] = {
    // TandrelWrap は、同じフォルダの Tandrel.auf 用に AviUtl のフィルタを配置します。\nフィルタのファイル (.auf) を TandrelWrap.exe にドロップするか、次を実行してください。\n  TandrelWrap.exe [--replace] PATH\filter.auf [N]\nN: インスタンス数 (2 から 8)。省略するとこのマシンのプロセッサ数です (2 以上 8 以下)。\n--replace: 以前ここに配置した別のフィルタのファイルを置き換えます。\n--help: この説明を表示します。\n
    {"TandrelWrap lays out an AviUtl filter for the Tandrel.auf beside it.\nDrop the filter file (.auf) on TandrelWrap.exe, or run:\n  TandrelWrap.exe [--replace] PATH\\filter.auf [N]\nN: the number of instances, 2 to 8 (without it: as many as this machine has processors, at least 2 and at most 8).\n--replace: replace the files of another filter laid out here before.\n--help: this text.\n",
     "TandrelWrap \202\315\201\101\223\257\202\266\203\164\203\110\203\213\203\137\202\314 Tandrel.auf \227\160\202\311 AviUtl \202\314\203\164\203\102\203\213\203\136\202\360\224\172\222\165\202\265\202\334\202\267\201\102\n\203\164\203\102\203\213\203\136\202\314\203\164\203\100\203\103\203\213 (.auf) \202\360 TandrelWrap.exe \202\311\203\150\203\215\203\142\203\166\202\267\202\351\202\251\201\101\216\237\202\360\216\300\215\163\202\265\202\304\202\255\202\276\202\263\202\242\201\102\n  TandrelWrap.exe [--replace] PATH\\filter.auf [N]\nN: \203\103\203\223\203\130\203\136\203\223\203\130\220\224 (2 \202\251\202\347 8)\201\102\217\310\227\252\202\267\202\351\202\306\202\261\202\314\203\175\203\126\203\223\202\314\203\166\203\215\203\132\203\142\203\124\220\224\202\305\202\267 (2 \210\310\217\343 8 \210\310\211\272)\201\102\n--replace: \210\310\221\117\202\261\202\261\202\311\224\172\222\165\202\265\202\275\225\312\202\314\203\164\203\102\203\213\203\136\202\314\203\164\203\100\203\103\203\213\202\360\222\165\202\253\212\267\202\246\202\334\202\267\201\102\n--help: \202\261\202\314\220\340\226\276\202\360\225\134\216\246\202\265\202\334\202\267\201\102\n"},
    // TandrelWrap.exe と同じフォルダに Tandrel.auf がありません (%s)。Tandrel.zip 全体を AviUtl の plugins フォルダに展開してそこの TandrelWrap.exe を使うか、インスタンス数を指定してください: TandrelWrap.exe filter.auf N\n
    {"There is no Tandrel.auf beside TandrelWrap.exe (%s). Unpack the whole Tandrel.zip into AviUtl's plugins folder and use the TandrelWrap.exe there, or give the number of instances: TandrelWrap.exe filter.auf N\n",
     "TandrelWrap.exe \202\306\223\257\202\266\203\164\203\110\203\213\203\137\202\311 Tandrel.auf \202\252\202\240\202\350\202\334\202\271\202\361 (%s)\201\102Tandrel.zip \221\123\221\314\202\360 AviUtl \202\314 plugins \203\164\203\110\203\213\203\137\202\311\223\127\212\112\202\265\202\304\202\273\202\261\202\314 TandrelWrap.exe \202\360\216\147\202\244\202\251\201\101\203\103\203\223\203\130\203\136\203\223\203\130\220\224\202\360\216\167\222\350\202\265\202\304\202\255\202\276\202\263\202\242: TandrelWrap.exe filter.auf N\n"},
    // %s には Tandrel のビルド情報がありません。このリリースの Tandrel.auf ではありません。Tandrel.zip を展開し直すか、インスタンス数を指定してください。\n
    {"%s carries no Tandrel build marker: it is not a Tandrel.auf of this release. Unpack Tandrel.zip again, or give the number of instances.\n",
     "%s \202\311\202\315 Tandrel \202\314\203\162\203\213\203\150\217\356\225\361\202\252\202\240\202\350\202\334\202\271\202\361\201\102\202\261\202\314\203\212\203\212\201\133\203\130\202\314 Tandrel.auf \202\305\202\315\202\240\202\350\202\334\202\271\202\361\201\102Tandrel.zip \202\360\223\127\212\112\202\265\222\274\202\267\202\251\201\101\203\103\203\223\203\130\203\136\203\223\203\130\220\224\202\360\216\167\222\350\202\265\202\304\202\255\202\276\202\263\202\242\201\102\n"},
    // %s は1つのフィルタ専用のビルドで、ほかのフィルタではコード 2729 で停止します。Tandrel.zip の Tandrel.auf を使ってください。\n
    {"%s is built for one filter only and stops with code 2729 for any other. Use the Tandrel.auf of Tandrel.zip.\n",
     "%s \202\3151\202\302\202\314\203\164\203\102\203\213\203\136\220\352\227\160\202\314\203\162\203\213\203\150\202\305\201\101\202\331\202\251\202\314\203\164\203\102\203\213\203\136\202\305\202\315\203\122\201\133\203\150 2729 \202\305\222\342\216\176\202\265\202\334\202\267\201\102Tandrel.zip \202\314 Tandrel.auf \202\360\216\147\202\301\202\304\202\255\202\276\202\263\202\242\201\102\n"},
    // インスタンス数は 2 から 8 です ("%s" は使えません)。\n
    {"The number of instances must be 2 to 8, not \"%s\".\n",
     "\203\103\203\223\203\130\203\136\203\223\203\130\220\224\202\315 2 \202\251\202\347 8 \202\305\202\267 (\"%s\" \202\315\216\147\202\246\202\334\202\271\202\361)\201\102\n"},
    // 注意: 指定どおり %d インスタンス分のコピーを書き込みますが、ここの Tandrel.auf は %d インスタンスで動きます。\n
    {"Note: the copies for %d instances are written as asked, but the Tandrel.auf here runs %d.\n",
     "\222\215\210\323: \216\167\222\350\202\307\202\250\202\350 %d \203\103\203\223\203\130\203\136\203\223\203\130\225\252\202\314\203\122\203\163\201\133\202\360\217\221\202\253\215\236\202\335\202\334\202\267\202\252\201\101\202\261\202\261\202\314 Tandrel.auf \202\315 %d \203\103\203\223\203\130\203\136\203\223\203\130\202\305\223\256\202\253\202\334\202\267\201\102\n"},
    // このマシンのプロセッサ数は %d です: %d インスタンスにします (別の数にするには、フィルタのファイルの後に 2 から 8 の N を指定してください)。\n
    {"This machine has %d processors: %d instances (give N after the filter file for another number, 2 to 8).\n",
     "\202\261\202\314\203\175\203\126\203\223\202\314\203\166\203\215\203\132\203\142\203\124\220\224\202\315 %d \202\305\202\267: %d \203\103\203\223\203\130\203\136\203\223\203\130\202\311\202\265\202\334\202\267 (\225\312\202\314\220\224\202\311\202\267\202\351\202\311\202\315\201\101\203\164\203\102\203\213\203\136\202\314\203\164\203\100\203\103\203\213\202\314\214\343\202\311 2 \202\251\202\347 8 \202\314 N \202\360\216\167\222\350\202\265\202\304\202\255\202\276\202\263\202\242)\201\102\n"},
    // %s は Tandrel 自身 (Tandrel のビルド情報があります) で、配置するフィルタではありません。並列に動かしたいフィルタ (そのフィルタ自身の .auf ファイル) を TandrelWrap.exe にドロップしてください。\n
    {"%s is Tandrel itself (it carries Tandrel's build marker), not a filter to wrap. Drop the filter you want to run in parallel (its own .auf file) on TandrelWrap.exe.\n",
     "%s \202\315 Tandrel \216\251\220\147 (Tandrel \202\314\203\162\203\213\203\150\217\356\225\361\202\252\202\240\202\350\202\334\202\267) \202\305\201\101\224\172\222\165\202\267\202\351\203\164\203\102\203\213\203\136\202\305\202\315\202\240\202\350\202\334\202\271\202\361\201\102\225\300\227\361\202\311\223\256\202\251\202\265\202\275\202\242\203\164\203\102\203\213\203\136 (\202\273\202\314\203\164\203\102\203\213\203\136\216\251\220\147\202\314 .auf \203\164\203\100\203\103\203\213) \202\360 TandrelWrap.exe \202\311\203\150\203\215\203\142\203\166\202\265\202\304\202\255\202\276\202\263\202\242\201\102\n"},
    // %s は TandrelWrap.exe と同じフォルダに配置したモジュール (korvane.dll, korvane-2.dll, ...) の1つで、自分自身の上にコピーすることになります。plugins フォルダの外へ移した元のフィルタのファイル (.auf) を指定してください。\n
    {"%s is one of the modules laid out beside TandrelWrap.exe (korvane.dll, korvane-2.dll, ...): it would be copied onto itself. Give the original filter file (.auf), which you moved out of the plugins folder.\n",
     "%s \202\315 TandrelWrap.exe \202\306\223\257\202\266\203\164\203\110\203\213\203\137\202\311\224\172\222\165\202\265\202\275\203\202\203\127\203\205\201\133\203\213 (korvane.dll, korvane-2.dll, ...) \202\3141\202\302\202\305\201\101\216\251\225\252\216\251\220\147\202\314\217\343\202\311\203\122\203\163\201\133\202\267\202\351\202\261\202\306\202\311\202\310\202\350\202\334\202\267\201\102plugins \203\164\203\110\203\213\203\137\202\314\212\117\202\326\210\332\202\265\202\275\214\263\202\314\203\164\203\102\203\213\203\136\202\314\203\164\203\100\203\103\203\213 (.auf) \202\360\216\167\222\350\202\265\202\304\202\255\202\276\202\263\202\242\201\102\n"},
    // TandrelWrap.exe と同じフォルダの %s は %s とは別のフィルタです。そのフィルタをこのフィルタで置き換えるには、次を実行してください。\n  TandrelWrap.exe --replace "%s"\n
    {"%s beside TandrelWrap.exe is another filter than %s. To replace that filter by this one, run:\n  TandrelWrap.exe --replace \"%s\"\n",
     "TandrelWrap.exe \202\306\223\257\202\266\203\164\203\110\203\213\203\137\202\314 %s \202\315 %s \202\306\202\315\225\312\202\314\203\164\203\102\203\213\203\136\202\305\202\267\201\102\202\273\202\314\203\164\203\102\203\213\203\136\202\360\202\261\202\314\203\164\203\102\203\213\203\136\202\305\222\165\202\253\212\267\202\246\202\351\202\311\202\315\201\101\216\237\202\360\216\300\215\163\202\265\202\304\202\255\202\276\202\263\202\242\201\102\n  TandrelWrap.exe --replace \"%s\"\n"},
    // %s に書き込めません (Windows のエラー %lu)。フォルダが読み取り専用か、AviUtl が実行中ではありませんか。AviUtl を終了するか、書き込めるフォルダに置いてください。\n
    {"%s cannot be written (Windows error %lu). Is the folder read-only, or is AviUtl running? Close AviUtl, or put the Tandrel folder where you may write.\n",
     "%s \202\311\217\221\202\253\215\236\202\337\202\334\202\271\202\361 (Windows \202\314\203\107\203\211\201\133 %lu)\201\102\203\164\203\110\203\213\203\137\202\252\223\307\202\335\216\346\202\350\220\352\227\160\202\251\201\101AviUtl \202\252\216\300\215\163\222\206\202\305\202\315\202\240\202\350\202\334\202\271\202\361\202\251\201\102AviUtl \202\360\217\111\227\271\202\267\202\351\202\251\201\101\217\221\202\253\215\236\202\337\202\351\203\164\203\110\203\213\203\137\202\311\222\165\202\242\202\304\202\255\202\276\202\263\202\242\201\102\n"},
    // %s を置き換えることも削除することもできません (Windows のエラー %lu)。AviUtl が実行中ではありませんか。AviUtl を終了してから、もう一度 TandrelWrap.exe を実行してください。\n
    {"%s cannot be replaced or removed (Windows error %lu). Is AviUtl running? Close AviUtl and run TandrelWrap.exe again.\n",
     "%s \202\360\222\165\202\253\212\267\202\246\202\351\202\261\202\306\202\340\215\355\217\234\202\267\202\351\202\261\202\306\202\340\202\305\202\253\202\334\202\271\202\361 (Windows \202\314\203\107\203\211\201\133 %lu)\201\102AviUtl \202\252\216\300\215\163\222\206\202\305\202\315\202\240\202\350\202\334\202\271\202\361\202\251\201\102AviUtl \202\360\217\111\227\271\202\265\202\304\202\251\202\347\201\101\202\340\202\244\210\352\223\170 TandrelWrap.exe \202\360\216\300\215\163\202\265\202\304\202\255\202\276\202\263\202\242\201\102\n"},
    // 何も変更していません。\n
    {"Nothing was changed.\n",
     "\211\275\202\340\225\317\215\130\202\265\202\304\202\242\202\334\202\271\202\361\201\102\n"},
    // %s を元に戻せませんでした (Windows のエラー %lu)。元のファイルは %s.old になっています。名前を元に戻してください。\n
    {"%s could not be put back (Windows error %lu): the file it was is %s.old now; rename it back.\n",
     "%s \202\360\214\263\202\311\226\337\202\271\202\334\202\271\202\361\202\305\202\265\202\275 (Windows \202\314\203\107\203\211\201\133 %lu)\201\102\214\263\202\314\203\164\203\100\203\103\203\213\202\315 %s.old \202\311\202\310\202\301\202\304\202\242\202\334\202\267\201\102\226\274\221\117\202\360\214\263\202\311\226\337\202\265\202\304\202\255\202\276\202\263\202\242\201\102\n"},
    //   %s\n
    {"  %s\n",
     "  %s\n"},
    //   %s を削除しました (置き換えたフィルタの設定)\n
    {"  %s removed (the settings of the filter replaced)\n",
     "  %s \202\360\215\355\217\234\202\265\202\334\202\265\202\275 (\222\165\202\253\212\267\202\246\202\275\203\164\203\102\203\213\203\136\202\314\220\335\222\350)\n"},
    //   %s を削除しました (%d インスタンスでは使いません)\n
    {"  %s removed (%d instances do not use it)\n",
     "  %s \202\360\215\355\217\234\202\265\202\334\202\265\202\275 (%d \203\103\203\223\203\130\203\136\203\223\203\130\202\305\202\315\216\147\202\242\202\334\202\271\202\361)\n"},
    // %s を削除できませんでした (Windows のエラー %lu)。AviUtl を終了してから削除してください。\n
    {"%s could not be removed (Windows error %lu): delete it once AviUtl is closed.\n",
     "%s \202\360\215\355\217\234\202\305\202\253\202\334\202\271\202\361\202\305\202\265\202\275 (Windows \202\314\203\107\203\211\201\133 %lu)\201\102AviUtl \202\360\217\111\227\271\202\265\202\304\202\251\202\347\215\355\217\234\202\265\202\304\202\255\202\276\202\263\202\242\201\102\n"},
    // 完了: %s を %d インスタンス用に TandrelWrap.exe と同じフォルダに配置しました:\n
    {"Done: %s is laid out for %d instances beside TandrelWrap.exe:\n",
     "\212\256\227\271: %s \202\360 %d \203\103\203\223\203\130\203\136\203\223\203\130\227\160\202\311 TandrelWrap.exe \202\306\223\257\202\266\203\164\203\110\203\213\203\137\202\311\224\172\222\165\202\265\202\334\202\265\202\275:\n"},
    // フィルタの設定ファイル %s を各モジュールの設定ファイル (korvane.dll.ini, korvane-2.dll.ini, ...) としてコピーしました。すべてのインスタンスが同じ設定を読みます。\n
    {"The filter's settings file %s is copied as each module's own (korvane.dll.ini, korvane-2.dll.ini, ...): every instance reads the same settings.\n",
     "\203\164\203\102\203\213\203\136\202\314\220\335\222\350\203\164\203\100\203\103\203\213 %s \202\360\212\145\203\202\203\127\203\205\201\133\203\213\202\314\220\335\222\350\203\164\203\100\203\103\203\213 (korvane.dll.ini, korvane-2.dll.ini, ...) \202\306\202\265\202\304\203\122\203\163\201\133\202\265\202\334\202\265\202\275\201\102\202\267\202\327\202\304\202\314\203\103\203\223\203\130\203\136\203\223\203\130\202\252\223\257\202\266\220\335\222\350\202\360\223\307\202\335\202\334\202\267\201\102\n"},
    // 元の %s を AviUtl の plugins フォルダの外へ移してください (残すと AviUtl はそのフィルタを Tandrel のものと合わせて2回読み込みます)。そのあと AviUtl を再起動してください。\n
    {"Now move the original %s out of AviUtl's plugins folder (AviUtl would load that filter as well as Tandrel's, twice), then restart AviUtl.\n",
     "\214\263\202\314 %s \202\360 AviUtl \202\314 plugins \203\164\203\110\203\213\203\137\202\314\212\117\202\326\210\332\202\265\202\304\202\255\202\276\202\263\202\242 (\216\143\202\267\202\306 AviUtl \202\315\202\273\202\314\203\164\203\102\203\213\203\136\202\360 Tandrel \202\314\202\340\202\314\202\306\215\207\202\355\202\271\202\3042\211\361\223\307\202\335\215\236\202\335\202\334\202\267)\201\102\202\273\202\314\202\240\202\306 AviUtl \202\360\215\304\213\116\223\256\202\265\202\304\202\255\202\276\202\263\202\242\201\102\n"},
    // Enter キーを押すとこのウィンドウを閉じます。\n
    {"Press Enter to close this window.\n",
     "Enter \203\114\201\133\202\360\211\237\202\267\202\306\202\261\202\314\203\105\203\102\203\223\203\150\203\105\202\360\225\302\202\266\202\334\202\267\201\102\n"},
};
static_assert(sizeof(MESSAGES) / sizeof(MESSAGES[0]) == MESSAGE_PRESS_ENTER + 1, "one text per message");

const int MIN_INSTANCES = 2;
const int MAX_INSTANCES = 8;
const char NEW_SUFFIX[] = ".new";  // written aside, then renamed into place
const char OLD_SUFFIX[] = ".old";  // a file replaced or removed, kept until everything is in place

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

// What a Tandrel.auf says of itself, read as data: its DllMain never runs.
enum MarkerState { NO_PLUGIN_FILE, NO_MARKER, MARKER_READ };

struct BuildMarker {
    int instance_count;  // TANDREL_COUNT_FROM_COPIES, or a count fixed by the build
    // Not checked by the reader. wrap compares it with TANDREL_IDENTITY_OF_BODY and refuses any
    // other value.
    int identity_kind;
};

MarkerState read_build_marker(const std::string& plugin_path, BuildMarker* marker) {
    if (!file_exists(plugin_path)) return NO_PLUGIN_FILE;
    HMODULE module = LoadLibraryExA(plugin_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return NO_MARKER;
    MarkerState state = NO_MARKER;
    HRSRC resource = FindResourceA(module, TANDREL_MARKER_NAME, TANDREL_MARKER_TYPE);
    HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    const unsigned char* words = loaded != nullptr ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
    if (words != nullptr && SizeofResource(module, resource) >= 6) {
        int layout = words[0] | (words[1] << 8);
        marker->instance_count = words[2] | (words[3] << 8);
        marker->identity_kind = words[4] | (words[5] << 8);
        bool counted = marker->instance_count == TANDREL_COUNT_FROM_COPIES && marker->identity_kind == TANDREL_IDENTITY_OF_BODY;
        bool fixed = marker->instance_count >= MIN_INSTANCES && marker->instance_count <= MAX_INSTANCES;
        if (layout == TANDREL_MARKER_LAYOUT && (counted || fixed)) state = MARKER_READ;
    }
    FreeLibrary(module);
    return state;
}

// Any Tandrel.auf, of this release or another, renamed or not.
bool carries_build_marker(const std::string& path) {
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return false;
    bool found = FindResourceA(module, TANDREL_MARKER_NAME, TANDREL_MARKER_TYPE) != nullptr;
    FreeLibrary(module);
    return found;
}

// The volume and file index of a file, which tell it apart whatever path names it.
bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION* identity) {
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(file, identity) != 0;
    CloseHandle(file);
    return known;
}

// True when the file is one of the korvane*.dll beside TandrelWrap.exe: wrapping it would copy it
// onto itself, and the modules laid out are never the user's original.
bool is_module_of_folder(const std::string& path, const std::string& folder) {
    BY_HANDLE_FILE_INFORMATION input;
    if (!file_identity(path, &input)) return false;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\korvane*.dll").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool same = false;
    do {
        BY_HANDLE_FILE_INFORMATION module;
        same = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
               file_identity(folder + "\\" + entry.cFileName, &module) &&
               module.dwVolumeSerialNumber == input.dwVolumeSerialNumber &&
               module.nFileIndexHigh == input.nFileIndexHigh && module.nFileIndexLow == input.nFileIndexLow;
    } while (!same && FindNextFileA(search, &entry));
    FindClose(search);
    return same;
}

// Numbering starts at 1, and the first module has no number: 1 gives korvane.dll, 2 gives
// korvane-2.dll, 8 gives korvane-8.dll. Loops over the modules must therefore start at 1 as well.
std::string module_name(int index) {
    return index == 1 ? std::string("korvane.dll") : "korvane-" + std::to_string(index) + ".dll";
}

// The processors this machine has, which the plug-in's instances run on.
int machine_processors() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return static_cast<int>(system.dwNumberOfProcessors);
}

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

// One file of the folder written (bytes) or removed (no bytes), as part of one change that is
// made whole or not at all.
struct FileChange {
    std::string path;
    const std::vector<unsigned char>* bytes;
    MessageId said;   // how the result is listed
    int count;        // the instance count, for MESSAGE_REMOVED_COPY
    bool aside = false;   // the file that was there is at path.old
    bool placed = false;  // the new bytes are at path
};

// Puts the folder back as it was: the new files go, the old ones come back from aside. False
// when one could not be put back (said, with where it is).
bool roll_back(std::vector<FileChange>* changes) {
    bool restored = true;
    for (FileChange& change : *changes) {
        if (change.placed) DeleteFileA(change.path.c_str());
        if (change.bytes != nullptr) DeleteFileA((change.path + NEW_SUFFIX).c_str());
        if (change.aside && !MoveFileExA((change.path + OLD_SUFFIX).c_str(), change.path.c_str(), 0)) {
            say_to(stderr, MESSAGE_NOT_RESTORED, change.path.c_str(), static_cast<unsigned long>(GetLastError()),
                   change.path.c_str());
            restored = false;
        }
        change.placed = change.aside = false;
    }
    return restored;
}

// Every new file is written aside first, then every file to be replaced or removed is moved
// aside, then the new ones are renamed into place; only then are the old ones deleted. A step
// that fails puts back what the steps before it did, so a folder that cannot be written, or a
// module that AviUtl holds, keeps the layout it had.
bool apply_changes(std::vector<FileChange>* changes) {
    for (size_t i = 0; i < changes->size(); ++i) {
        const FileChange& change = (*changes)[i];
        if (change.bytes == nullptr) continue;
        std::string aside = change.path + NEW_SUFFIX;
        if (!write_file(aside, *change.bytes)) {
            DWORD error = GetLastError();
            for (size_t j = 0; j < i; ++j) DeleteFileA(((*changes)[j].path + NEW_SUFFIX).c_str());
            say_to(stderr, MESSAGE_CANNOT_WRITE, aside.c_str(), static_cast<unsigned long>(error));
            say_to(stderr, MESSAGE_NOTHING_CHANGED);
            return false;
        }
    }
    for (int step = 0; step < 2; ++step) {
        for (FileChange& change : *changes) {
            bool done = true;
            if (step == 0 && file_exists(change.path)) {
                std::string old = change.path + OLD_SUFFIX;
                DeleteFileA(old.c_str());  // left by a wrap that could not delete it
                done = change.aside = MoveFileExA(change.path.c_str(), old.c_str(), 0) != 0;
            }
            if (step == 1 && change.bytes != nullptr) {
                done = change.placed =
                    MoveFileExA((change.path + NEW_SUFFIX).c_str(), change.path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
            }
            if (!done) {
                DWORD error = GetLastError();
                say_to(stderr, MESSAGE_CANNOT_REPLACE, change.path.c_str(), static_cast<unsigned long>(error));
                if (roll_back(changes)) say_to(stderr, MESSAGE_NOTHING_CHANGED);
                return false;
            }
        }
    }
    for (const FileChange& change : *changes) {
        std::string old = change.path + OLD_SUFFIX;
        if (change.aside && !DeleteFileA(old.c_str())) {
            say_to(stdout, MESSAGE_OLD_LEFT, old.c_str(), static_cast<unsigned long>(GetLastError()));
        }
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
    std::string count;
    bool replace = false;
    bool help = false;
};

bool parse_arguments(int argc, char** argv, Arguments* arguments) {
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--replace") == 0) {
            arguments->replace = true;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "/?") == 0) {
            arguments->help = true;
        } else {
            plain.push_back(argv[i]);
        }
    }
    if (arguments->help) return true;
    if (plain.empty() || plain.size() > 2) return false;
    arguments->filter = plain[0];
    if (plain.size() == 2) arguments->count = plain[1];
    return true;
}

int refuse(MessageId id, const char* name) {
    say_to(stderr, id, name);
    say_to(stderr, MESSAGE_NOTHING_CHANGED);
    return 1;
}

int wrap(const Arguments& arguments) {
    char own_path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, own_path, sizeof(own_path));
    if (length == 0 || length >= sizeof(own_path)) return 1;
    std::string folder = folder_of(own_path);
    std::string plugin_path = folder + "\\Tandrel.auf";

    BuildMarker marker = {0, TANDREL_IDENTITY_OF_BODY};
    MarkerState marker_state = read_build_marker(plugin_path, &marker);
    if (marker_state == MARKER_READ && marker.identity_kind != TANDREL_IDENTITY_OF_BODY) {
        return refuse(MESSAGE_ONE_FILTER_BUILD, plugin_path.c_str());
    }
    // The count: the user's, else that of a Tandrel.auf built for one count, else the machine's.
    const bool counted_beside = marker_state == MARKER_READ && marker.instance_count == TANDREL_COUNT_FROM_COPIES;
    int count = marker.instance_count;
    const int processors = machine_processors();
    if (!arguments.count.empty()) {
        const std::string& given = arguments.count;
        if (given.size() != 1 || given[0] < '0' + MIN_INSTANCES || given[0] > '0' + MAX_INSTANCES) {
            say_to(stderr, MESSAGE_BAD_COUNT, given.c_str());
            say_to(stderr, MESSAGE_NOTHING_CHANGED);
            return 1;
        }
        count = given[0] - '0';
    } else if (marker_state != MARKER_READ) {
        return refuse(marker_state == NO_PLUGIN_FILE ? MESSAGE_NO_TANDREL : MESSAGE_NOT_TANDREL, plugin_path.c_str());
    } else if (counted_beside) {
        count = processors < MIN_INSTANCES ? MIN_INSTANCES : processors > MAX_INSTANCES ? MAX_INSTANCES : processors;
    }

    const char* filter = arguments.filter.c_str();
    std::vector<unsigned char> filter_bytes;
    FilterFileCheck check = read_whole_file(filter, &filter_bytes) ? check_filter_bytes(filter_bytes)
                                                                   : FilterFileCheck{FILTER_FILE_UNREADABLE, 0};
    if (check.verdict != FILTER_FILE_OK) {
        fprintf(stderr, "%s\n", describe_filter_file(check, filter, user_reads_japanese()).c_str());
        say_to(stderr, MESSAGE_NOTHING_CHANGED);
        return 1;
    }
    if (carries_build_marker(arguments.filter)) return refuse(MESSAGE_INPUT_IS_TANDREL, filter);
    if (is_module_of_folder(arguments.filter, folder)) return refuse(MESSAGE_INPUT_IS_OWN_MODULE, filter);
    std::string ini_path = arguments.filter + ".ini";
    std::vector<unsigned char> ini_bytes;
    bool has_ini = file_exists(ini_path) && read_whole_file(ini_path.c_str(), &ini_bytes);

    // Files of another filter laid out here before are replaced only when the user says so.
    std::vector<FileChange> changes;
    std::string other_filter_file;
    for (int index = 1; index <= count; ++index) {
        std::string path = folder + "\\" + module_name(index);
        std::vector<unsigned char> existing;
        if (other_filter_file.empty() && file_exists(path) &&
            (!read_whole_file(path.c_str(), &existing) || existing != filter_bytes)) {
            other_filter_file = path;
        }
        changes.push_back(FileChange{path, &filter_bytes, MESSAGE_WROTE, count});
        if (has_ini) changes.push_back(FileChange{path + ".ini", &ini_bytes, MESSAGE_WROTE, count});
    }
    if (!other_filter_file.empty() && !arguments.replace) {
        say_to(stderr, MESSAGE_OTHER_FILTER, other_filter_file.c_str(), filter, filter);
        say_to(stderr, MESSAGE_NOTHING_CHANGED);
        return 1;
    }
    // Without a settings file of its own, the settings of the filter replaced must not stay.
    if (!has_ini && !other_filter_file.empty()) {
        for (int index = 1; index <= count; ++index) {
            std::string stale = folder + "\\" + module_name(index) + ".ini";
            if (file_exists(stale)) changes.push_back(FileChange{stale, nullptr, MESSAGE_REMOVED, count});
        }
    }
    // Copies past the count, of this filter or of the one before: the plug-in would run them all.
    for (int index = count + 1; index <= MAX_INSTANCES; ++index) {
        std::string stale = folder + "\\" + module_name(index);
        if (file_exists(stale)) changes.push_back(FileChange{stale, nullptr, MESSAGE_REMOVED_COPY, count});
        if (file_exists(stale + ".ini")) changes.push_back(FileChange{stale + ".ini", nullptr, MESSAGE_REMOVED_COPY, count});
    }

    if (marker_state == MARKER_READ && !counted_beside && count != marker.instance_count) {
        say_to(stdout, MESSAGE_COUNT_DIFFERS, count, marker.instance_count);
    }
    if (!apply_changes(&changes)) return 1;
    if (counted_beside && arguments.count.empty()) say_to(stdout, MESSAGE_COUNT_OF_MACHINE, processors, count);
    say_to(stdout, MESSAGE_DONE, filter, count);
    for (const FileChange& change : changes) say_to(stdout, change.said, file_name_of(change.path).c_str(), change.count);
    if (has_ini) say_to(stdout, MESSAGE_INI_COPIED, ini_path.c_str());
    say_to(stdout, MESSAGE_MOVE_ORIGINAL, filter);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    int status = 2;
    if (!parse_arguments(argc, argv, &arguments)) {
        say_to(stderr, MESSAGE_USAGE);
    } else if (arguments.help) {
        say_to(stdout, MESSAGE_USAGE);
        status = 0;
    } else {
        status = wrap(arguments);
    }
    pause_if_own_console();
    return status;
}
