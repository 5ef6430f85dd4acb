#include "System.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

juce::String fileIdentity (const juce::File& file)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return juce::String ((juce::uint64) info.st_dev) + ":" + juce::String ((juce::uint64) info.st_ino);
}

std::optional<FileStatus> fileStatus (const juce::File& file)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return FileStatus { (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
                        S_ISREG (info.st_mode) ? (juce::uint64) info.st_size : 0,
                        S_ISDIR (info.st_mode) };
}

juce::String fileStamp (const juce::File& file)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return juce::String ((juce::uint64) info.st_dev) + ":" + juce::String ((juce::uint64) info.st_ino) + ":"
         + juce::String ((juce::int64) info.st_size) + ":"
         + juce::String ((juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec);
}

std::vector<FolderEntry> folderEntries (const juce::File& folder)
{
    std::vector<FolderEntry> entries;
    auto* const dir = ::opendir (folder.getFullPathName().toRawUTF8());

    if (dir == nullptr)
        return entries;

    while (const auto* entry = ::readdir (dir))
    {
        FolderEntry found { juce::CharPointer_UTF8 (entry->d_name), entry->d_type == DT_DIR };

        if (found.name.containsOnly ("."))
            continue;

        // A link, or a file system that does not tell: what the entry reaches, if anything.
        if (entry->d_type != DT_DIR && entry->d_type != DT_REG)
        {
            struct stat info {};

            if (::fstatat (::dirfd (dir), entry->d_name, &info, 0) != 0)
                continue;

            found.isDirectory = S_ISDIR (info.st_mode);
        }

        entries.push_back (std::move (found));
    }

    ::closedir (dir);
    return entries;
}

int usableCpuCount()
{
    cpu_set_t cpus;
    CPU_ZERO (&cpus);

    if (::sched_getaffinity (0, sizeof (cpus), &cpus) != 0)
        return juce::SystemStats::getNumCpus();

    return juce::jmax (1, CPU_COUNT (&cpus));
}

bool standardErrorIsTerminal()
{
    return ::isatty (STDERR_FILENO) != 0;
}

vst3scan::Expected<> writeStandardOutput (const juce::MemoryBlock& bytes)
{
    auto* data = static_cast<const char*> (bytes.getData());
    auto left = bytes.getSize();

    while (left > 0)
    {
        const auto n = ::write (STDOUT_FILENO, data, left);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return vst3scan::Failure { n < 0 ? std::strerror (errno) : "nothing more could be written" };

        data += n;
        left -= (size_t) n;
    }

    return {};
}

namespace
{
std::atomic<int> stopSignal { 0 };

extern "C" void onStopSignal (int signal)
{
    stopSignal = signal;
}
} // namespace

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);

    // A closed standard output is an error to report (status 3), not a reason to die.
    std::signal (SIGPIPE, SIG_IGN);
}

int stopStatus()
{
    const auto signal = stopSignal.load();
    return signal == 0 ? 0 : 128 + signal;
}

struct FileLock::Handle
{
    int fd = -1;
};

FileLock::FileLock (const juce::File& file) : handle (std::make_unique<Handle>())
{
    handle->fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    // flock, not fcntl: closing another descriptor of the same file does not drop it, and the
    // system drops it when the holder dies.
    if (handle->fd >= 0 && ::flock (handle->fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (handle->fd);
        handle->fd = -1;
    }
}

FileLock::~FileLock()
{
    if (handle->fd >= 0)
        ::close (handle->fd);
}

bool FileLock::isHeld() const
{
    return handle->fd >= 0;
}
