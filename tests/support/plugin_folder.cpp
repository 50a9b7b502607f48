// Plug-in folders laid out for one test each.
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

namespace test_support {

// Lays out a plug-in folder on disk for one test and removes it afterwards. Source paths start
// from the running program's own location; the FolderSpec and an environment variable choose the
// build. The constructor copies the plug-in, the body and its numbered copies, then writes the
// further files, which can therefore replace a copied one.
static std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string build_dir() {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof(exe));
    // <build>\tests\<program>.exe
    return parent_of(parent_of(exe));
}

const std::vector<int>& instance_counts() {
    // Parsed once, on the first call. Each digit from 2 to 8 is a count by itself and other
    // characters are skipped, so "2,4" gives 2 and 4.
    static const std::vector<int> counts = [] {
        std::vector<int> parsed;
        for (const char* p = TANDREL_TEST_INSTANCE_COUNTS; *p != '\0'; ++p) {
            if (*p >= '2' && *p <= '8') parsed.push_back(*p - '0');
        }
        return parsed;
    }();
    return counts;
}

bool plugins_fetch_ahead() {
    const char* kind = getenv("TANDREL_PLUGIN_KIND");
    // An unset variable or a value other than in_order keeps the default.
    return kind == nullptr || std::string(kind) != "in_order";
}

std::string dist_dir(int instance_count) {
    std::string folder = plugins_fetch_ahead() ? "\\dist\\n" : "\\in_order\\n";
    return build_dir() + folder + std::to_string(instance_count);
}

std::string any_filter_dist_dir() {
    return build_dir() + "\\dist-any";
}

std::string body_path(const std::string& variant) {
    std::string name = variant.empty() ? "korvane.dll" : "korvane_" + variant + ".dll";
    return build_dir() + "\\sample_body\\" + name;
}

static std::string unique_folder_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "folder";
    for (char& c : name) {
        // Parameterized tests have slashes in their names, which would be read as further
        // directories.
        if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    return name + "." + std::to_string(GetCurrentProcessId());
}

static void copy_or_fail(const std::string& from, const std::string& to) {
    // The assertion leaves this helper, not the constructor that called it, so the layout goes on
    // after a failed copy.
    ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE))
        << "copy " << from << " -> " << to << ": error " << GetLastError();
}

static void write_or_fail(const std::string& path, const std::string& bytes) {
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Closing flushes buffered bytes, so a write that fails this late is still reported.
    EXPECT_EQ(fclose(out), 0) << path;
    EXPECT_TRUE(written) << path;
}

FolderSpec traced_folder(int instance_count) {
    FolderSpec spec;
    spec.instance_count = instance_count;
    spec.body = "trace";
    trust_copies(&spec);
    return spec;
}

void trust_copies(FolderSpec* spec) {
    spec->files["Tandrel.ini"] = "[Tandrel]\r\nmode=parallel\r\n";
}

PluginFolder::PluginFolder(const FolderSpec& spec) : plugin_name_(spec.plugin_name) {
    std::string scratch = build_dir() + "\\tests\\scratch";
    CreateDirectoryA(scratch.c_str(), nullptr);
    // A folder that no earlier process left: a program ended on its timeout, or one whose plug-in was
    // still loaded at the end, leaves its folder behind, and Wine gives the same process ids again
    // (a new server starts them at 32), so the name alone may find an earlier run's Tandrel.log,
    // Tandrel.ini or copies there, and the plug-in would read them.
    const std::string name = scratch + "\\" + unique_folder_name();
    path_ = name;
    for (int attempt = 1; !CreateDirectoryA(path_.c_str(), nullptr); ++attempt) {
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS || attempt == 1000) {
            ADD_FAILURE() << "no fresh folder " << path_ << ": error " << error;
            break;
        }
        path_ = name + "." + std::to_string(attempt);
    }

    std::string dist = spec.any_filter ? any_filter_dist_dir() : dist_dir(spec.instance_count);
    copy_or_fail(dist + "\\Tandrel.auf", plugin_path());
    if (!spec.without_body) {
        copy_or_fail(body_path(spec.body), file("korvane.dll"));
    }
    for (int k = 2; k <= spec.instance_count; ++k) {
        auto found = spec.copies.find(k);
        std::string variant = found != spec.copies.end() ? found->second : spec.body;
        if (variant == "missing") continue;
        copy_or_fail(body_path(variant), file("korvane-" + std::to_string(k) + ".dll"));
    }
    for (const auto& named : spec.files) {
        write_or_fail(file(named.first), named.second);
    }
}

PluginFolder::~PluginFolder() {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // Subdirectories are passed over. One of those, or a file still in use, keeps the
            // folder from being removed below.
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileA(file(entry.cFileName).c_str());
            }
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(path_.c_str());
}

}  // namespace test_support
