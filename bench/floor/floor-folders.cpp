// SPDX-License-Identifier: GPL-3.0-or-later
// The least a folder scanner does when its cache describes every module: walk the folders (an
// entry whose name ends in .vst3 is a module, any other folder is entered), stat each file of a
// module whose change would call for a new scan, and print how many modules it found.
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
const std::string suffix = ".vst3";

bool isModule (const std::string& name)
{
    return name.size() > suffix.size() && name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The sizes and times are what a cache compares; summing them keeps the calls from being idle.
long long statSum (const std::string& path)
{
    struct stat info {};
    return ::stat (path.c_str(), &info) == 0 ? (long long) info.st_size + info.st_mtim.tv_nsec : 0;
}

long long sum = 0;

int walk (const fs::path& folder)
{
    int modules = 0;
    std::error_code error;

    for (const auto& entry : fs::directory_iterator (folder, error))
    {
        const auto name = entry.path().filename().string();

        if (isModule (name))
        {
            const auto path = entry.path().string();
            const auto stem = name.substr (0, name.size() - suffix.size());
            sum += statSum (path) + statSum (path + "/Contents/x86_64-linux/" + stem + ".so")
                + statSum (path + "/Contents/Resources/moduleinfo.json") + statSum (path + "/Contents/moduleinfo.json");
            ++modules;
        }
        else if (entry.is_directory (error))
        {
            modules += walk (entry.path());
        }
    }

    return modules;
}
} // namespace

int main (int argc, char* argv[])
{
    int modules = 0;

    for (int i = 1; i < argc; ++i)
        modules += walk (argv[i]);

    std::printf ("%d modules\n", modules);
    return sum == -1;
}
