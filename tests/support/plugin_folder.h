// Plug-in folders for tests: a build's Tandrel.auf beside a chosen body and body copies.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test_support {

// The instance counts built, in the order the build lists them.
const std::vector<int>& instance_counts();

// True when this test run uses the plug-ins that fetch the next run's inputs while the workers
// filter (the default), false for those that fetch every run's inputs before it starts.
bool plugins_fetch_ahead();

// Windows paths into the build tree, found from the running test program's own path.
std::string build_dir();
std::string dist_dir(int instance_count);
// The build for any filter: Tandrel.auf checking the copies against the body it loaded, and
// taking its instance count from the copies laid out beside it.
std::string any_filter_dist_dir();
// The sample body's DLL, or one of its variants (korvane_<variant>.dll).
std::string body_path(const std::string& variant);

struct FolderSpec {
    int instance_count = instance_counts().front();
    std::string body;                    // variant of korvane.dll; empty for the plain body
    std::map<int, std::string> copies;   // variant of korvane-<k>.dll by k; "missing" leaves it out
    std::string plugin_name = "Tandrel.auf";
    bool without_body = false;           // no korvane.dll at all
    bool any_filter = false;             // the build for any filter (build/dist-any)
    std::map<std::string, std::string> files;  // further files by name, with their bytes
};

// A Tandrel.ini of mode=parallel: every run is an ordinary one, without the history check runs
// (tests of the runs' own order and relays; the checks have tests of their own).
void trust_copies(FolderSpec* spec);

// The tracing body as korvane.dll and as every copy, trusted (see trust_copies).
FolderSpec traced_folder(int instance_count);

// A fresh folder under the build tree (never one an earlier process left), removed (as far as
// nothing holds its files) at the end.
class PluginFolder {
public:
    explicit PluginFolder(const FolderSpec& spec);
    ~PluginFolder();
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string plugin_path() const { return path_ + "\\" + plugin_name_; }
    std::string file(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
    std::string plugin_name_;
};

}  // namespace test_support
