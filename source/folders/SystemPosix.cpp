// SPDX-License-Identifier: GPL-3.0-or-later
#include "System.h"
#include "vst3scan_host/process/Utf8.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

// Wraps POSIX calls for the rest of the program: it examines paths, lists folders, writes files,
// notes stop signals and holds a lock file. Failures come back as values, an Expected carrying the
// text of errno or an empty result, so errno must be read before another call can overwrite it.
// File and standard-output writes share writeAll, which deals with short and interrupted writes.
// The signal handler and stopStatus() share one atomic. FileLock takes its lock through lockPath
// and, by keepHeld(), checks later that the path still names the locked file.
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

    // Seconds and nanoseconds become one count: 5 s and 250 ns give 5000000250. The size is given
    // as 0 for anything but a regular file.
    return FileStatus { (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
                        S_ISREG (info.st_mode) ? (juce::uint64) info.st_size : 0,
                        S_ISDIR (info.st_mode), S_ISREG (info.st_mode),
                        (juce::uint64) info.st_dev, (juce::uint64) info.st_ino };
}

juce::String lastSystemError()
{
    // Reads errno as it stands, so call it straight after the failed call, before a close or
    // another system call can change it.
    return std::strerror (errno);
}

juce::String asPartOfLine (const juce::String& systemText)
{
    // The outer trim goes first, as a line end after the full stop would hide it: "Access is
    // denied.\r\n" becomes "Access is denied".
    return systemText.trim().trimCharactersAtEnd (".");
}

vst3scan::Expected<FileKind> readablePath (const juce::File& file)
{
    const auto* path = file.getFullPathName().toRawUTF8();
    // Reads errno when called, not here, so each use must directly follow the call that failed.
    const auto failed = [] { return vst3scan::Failure (lastSystemError()); };
    struct stat info {};

    if (::stat (path, &info) != 0)
        return failed();

    if (S_ISDIR (info.st_mode))
    {
        // Opening the folder is the test itself: it asks the system for the read permission a
        // listing needs, which stat does not.
        auto* dir = ::opendir (path);

        if (dir == nullptr)
            return failed();

        ::closedir (dir);
        return FileKind::folder;
    }

    // Only a regular file is opened: opening a FIFO or a device for reading may wait, or do something.
    if (! S_ISREG (info.st_mode))
        return ::access (path, R_OK) == 0 ? vst3scan::Expected<FileKind> (FileKind::other) : failed();

    const auto fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return failed();

    ::close (fd);
    return FileKind::regularFile;
}

namespace
{

juce::String escapedName (const char* name)
{
    juce::String escaped;

    // Bytes are taken as unsigned, so those from 0x80 up do not turn negative: 0xe9 becomes \xe9.
    // The backslash is escaped too, as \x5c, so that a name holding the characters \xe9 cannot be
    // mistaken for an escaped byte.
    for (auto* c = reinterpret_cast<const unsigned char*> (name); *c != 0; ++c)
        escaped << (*c >= 0x20 && *c < 0x7f && *c != '\\' ? juce::String::charToString (*c)
                                                          : "\\x" + juce::String::toHexString ((int) *c).paddedLeft ('0', 2));

    return escaped;
}

} // namespace

FolderListing listFolder (const juce::File& folder)
{
    FolderListing listing;
    const auto prefix = juce::File::addTrailingSeparator (folder.getFullPathName());
    auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());

    // A folder that cannot be opened gives the same empty listing as one with nothing in it;
    // readablePath() tells them apart.
    if (dir == nullptr)
        return listing;

    while (const auto* entry = ::readdir (dir))
    {
        const auto* name = entry->d_name;

        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        const auto length = (int) std::strlen (name);

        if (! vst3scan::isValidUtf8 ({ name, (size_t) length }))
        {
            listing.undecodable.add (prefix + escapedName (name));
            continue;
        }

        // The path string JUCE's own directory iterator makes: the folder's, a separator, the name.
        const auto file = juce::File::createFileWithoutCheckingPath (prefix + juce::String::fromUTF8 (name, length));
        // The type readdir gives spares a stat for most file systems' plain entries; only links
        // and entries of unknown type need the one below.
        auto isDirectory = entry->d_type == DT_DIR;

        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
        {
            struct stat info {};

            // A link that leads nowhere, or an entry gone since it was read, is left out.
            if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
                continue;

            isDirectory = S_ISDIR (info.st_mode);
        }

        listing.entries.emplace_back (file, isDirectory);
    }

    ::closedir (dir);
    return listing;
}

namespace
{

vst3scan::Expected<> writeAll (int fd, const juce::MemoryBlock& bytes)
{
    auto* data = static_cast<const char*> (bytes.getData());
    auto left = bytes.getSize();

    while (left > 0)
    {
        const auto n = ::write (fd, data, left);

        // A signal that came before any byte was written is no failure: the same write is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;

        // Zero counts as a failure as well, since trying again might loop for ever; errno says
        // nothing then, hence the fixed text.
        if (n <= 0)
            return vst3scan::Failure { n < 0 ? std::strerror (errno) : "nothing more could be written" };

        // A write may take only part of the bytes, so the next one starts where it ended.
        data += n;
        left -= (size_t) n;
    }

    return {};
}

} // namespace

namespace
{

// With `original` null the file gets mode 0644 less the umask. Otherwise it starts as 0600, so
// that no other user can open it before the original's owner and mode are set. O_EXCL makes an
// existing file a failure.
vst3scan::Expected<> writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes, const struct stat* original)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            original != nullptr ? 0600 : 0644);

    if (fd < 0)
        return vst3scan::Failure (lastSystemError());

    // Owner first: a change of owner may clear the set-id bits the mode then puts back.
    if (original != nullptr)
    {
        // If the owner may not be given away, the group alone is tried (-1 leaves the owner as it
        // is). Neither working is tolerated.
        [[maybe_unused]] const auto owned = ::fchown (fd, original->st_uid, original->st_gid) == 0
            || ::fchown (fd, (uid_t) -1, original->st_gid) == 0;
        ::fchmod (fd, original->st_mode & 07777);
    }

    auto written = writeAll (fd, bytes);

    // Flushed before the close, so that success means the bytes were handed to the disk, not just
    // to the system's cache.
    if (written && ::fsync (fd) != 0)
        written = vst3scan::Failure (lastSystemError());

    // The close stands first in the condition so that it runs whatever happened before; an earlier
    // failure keeps its own reason.
    if (::close (fd) != 0 && written)
        return vst3scan::Failure (lastSystemError());

    return written;
}

} // namespace

vst3scan::Expected<> writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    return writeWholeFile (file, bytes, nullptr);
}

vst3scan::Expected<> writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes, const juce::File& original)
{
    struct stat info {};
    // An original that is missing or not a regular file has no mode to pass on: the file is made
    // as a new one.
    const auto exists = ::stat (original.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    return writeWholeFile (file, bytes, exists ? &info : nullptr);
}

juce::String whyNotToFollow (const juce::File& link)
{
    struct stat linkInfo {}, folderInfo {};

    // lstat looks at the link itself, stat at the folder that holds it. What is not a link needs
    // no reason.
    if (::lstat (link.getFullPathName().toRawUTF8(), &linkInfo) != 0 || ! S_ISLNK (linkInfo.st_mode)
        || ::stat (link.getParentDirectory().getFullPathName().toRawUTF8(), &folderInfo) != 0)
        return {};

    // Either bit is enough; a folder of mode 1777 has both, one of mode 0755 neither.
    const auto othersMayWrite = (folderInfo.st_mode & (S_ISVTX | S_IWOTH)) != 0;

    if (! othersMayWrite || linkInfo.st_uid == ::geteuid() || linkInfo.st_uid == folderInfo.st_uid)
        return {};

    return "it is a symbolic link of another user's (uid " + juce::String ((int) linkInfo.st_uid)
        + ") in a folder others may write to, " + link.getParentDirectory().getFullPathName();
}

vst3scan::Expected<> writeInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);

    if (fd < 0)
        return vst3scan::Failure (lastSystemError());

    auto written = writeAll (fd, bytes);

    if (::close (fd) != 0 && written)
        return vst3scan::Failure (lastSystemError());

    return written;
}

int terminalWidth()
{
    struct winsize size {};
    return ::ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? (int) size.ws_col : 0;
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

int usableCpuCount()
{
    cpu_set_t cpus;
    CPU_ZERO (&cpus);

    // Fails where the system's CPU mask is larger than cpu_set_t; JUCE's count then stands in.
    if (::sched_getaffinity (0, sizeof (cpus), &cpus) != 0)
        return juce::SystemStats::getNumCpus();

    return juce::jmax (1, CPU_COUNT (&cpus));
}

bool standardErrorIsTerminal()
{
    return ::isatty (STDERR_FILENO) != 0;
}

bool standardOutputIsTerminal()
{
    return ::isatty (STDOUT_FILENO) != 0;
}

vst3scan::Expected<> writeStandardOutput (const juce::MemoryBlock& bytes)
{
    return writeAll (STDOUT_FILENO, bytes);
}

namespace
{
std::atomic<int> stopSignal { 0 };

// Does no more than store the number, as little else is allowed inside a signal handler. A later
// signal replaces an earlier one.
extern "C" void onStopSignal (int signal)
{
    stopSignal = signal;
}
} // namespace

void installStopHandlers()
{
    // No SA_RESTART among the flags: a blocking call may end with EINTR, which writeAll retries.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGHUP, &action, nullptr);

    // A closed standard output is an error to report (status 3), not a reason to die.
    std::signal (SIGPIPE, SIG_IGN);
}

int stopStatus()
{
    const auto signal = stopSignal.load();
    // The shell's convention for a death by signal: SIGINT is 2, giving 130.
    return signal == 0 ? 0 : 128 + signal;
}

struct FileLock::Handle
{
    juce::File file;
    // fd is -1 while no lock is held.
    int fd = -1, holder = 0;
    juce::String failure;
};

namespace
{

// Compares device and inode, not names: false once the path is gone or leads to another file,
// though the descriptor stays usable.
bool namesOpenFile (const juce::File& file, int fd)
{
    struct stat opened {}, named {};
    return ::fstat (fd, &opened) == 0 && ::stat (file.getFullPathName().toRawUTF8(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

int processIdIn (int fd)
{
    char text[24] {};
    // At most 23 bytes are read, so the zeroed buffer stays terminated. atoi stops at the padding;
    // an empty file gives 0.
    return ::pread (fd, text, sizeof (text) - 1, 0) > 0 ? std::atoi (text) : 0;
}

// Only a hint for another run's message. Padded to one width, so that the file keeps its size: a
// write over the same bytes is cheap, where truncating the file first costs a journal entry, most
// of the time a warm run spends on its lock.
void writeProcessId (int fd)
{
    char text[16];
    // Always 15 bytes for a process id of up to 14 digits: 1234, ten blanks and the line end. Only
    // a longer file is cut down to that.
    const auto length = std::snprintf (text, sizeof (text), "%-14d\n", (int) ::getpid());
    struct stat info {};

    if (::fstat (fd, &info) == 0 && info.st_size > length && ::ftruncate (fd, length) != 0)
        return;

    [[maybe_unused]] const auto written = ::pwrite (fd, text, (size_t) length, 0);
}

// flock, not fcntl: closing another descriptor of the same file does not drop it, and the system
// drops it when the holder dies. A file removed or replaced between the open and the lock is not
// the one the path names now, which another run would lock: then again with the new one.
int lockPath (const juce::File& file, int& holder, juce::String& failure)
{
    const auto* path = file.getFullPathName().toRawUTF8();

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // Never through a link: in a folder others may write to, one could lead the truncation
        // and the write below to a file of this user's.
        const auto fd = ::open (path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);

        if (fd < 0)
        {
            failure = "cannot create the lock file " + file.getFullPathName() + ": " + lastSystemError();
            return -1;
        }

        // O_NONBLOCK above keeps the open from waiting on a FIFO or device, which is turned away
        // here before anything is written.
        if (struct stat info {}; ::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            failure = "cannot use " + file.getFullPathName() + " as the lock file: it is not a regular file";
            ::close (fd);
            return -1;
        }

        if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            // Held by another run: `failure` stays empty, and `holder` may still be 0 if that run
            // has not written its id yet.
            if (errno == EWOULDBLOCK)
                holder = processIdIn (fd);
            else
                failure = "cannot lock " + file.getFullPathName() + ": " + lastSystemError();

            ::close (fd);
            return -1;
        }

        // Checked only once the lock is held: checked earlier, the file could still be replaced
        // before the lock was taken.
        if (namesOpenFile (file, fd))
        {
            writeProcessId (fd);
            return fd;
        }

        ::close (fd);
    }

    failure = "cannot lock " + file.getFullPathName() + ": it is replaced over and over";
    return -1;
}

} // namespace

FileLock::FileLock (const juce::File& file) : handle (std::make_unique<Handle>())
{
    handle->file = file;
    handle->fd = lockPath (file, handle->holder, handle->failure);
}

FileLock::~FileLock()
{
    // Closing drops the lock. The file itself stays, for the next run to lock.
    if (handle->fd >= 0)
        ::close (handle->fd);
}

bool FileLock::isHeld() const
{
    return handle->fd >= 0;
}

int FileLock::holder() const
{
    return handle->holder;
}

const juce::String& FileLock::failure() const
{
    return handle->failure;
}

bool FileLock::keepHeld()
{
    if (handle->fd < 0)
        return false;

    if (namesOpenFile (handle->file, handle->fd))
        return true;

    // Removed or replaced: the file now at the path is locked instead, unless another run that
    // started meanwhile holds it.
    handle->holder = 0;
    // Both are cleared first, as lockPath sets only the one that applies and a stale value would
    // mislead.
    handle->failure.clear();

    // The old descriptor is closed only after the new lock is taken. On failure it is kept, so
    // isHeld() still gives true and a later call tries again: go by this method's result.
    if (const auto fd = lockPath (handle->file, handle->holder, handle->failure); fd >= 0)
    {
        ::close (handle->fd);
        handle->fd = fd;
        return true;
    }

    return false;
}
