// SPDX-License-Identifier: GPL-3.0-or-later
#include "System.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>

namespace
{
// Follows a link as stat does: the handle is opened on what the path reaches.
std::optional<BY_HANDLE_FILE_INFORMATION> informationOf (const juce::File& file)
{
    // No access rights are asked for (0), which is enough to query attributes, so a file that may
    // not be read can still be described. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open
    // a folder.
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return {};

    // The handle is closed before the result is looked at, so a failed query does not leak it.
    BY_HANDLE_FILE_INFORMATION info {};
    const auto ok = GetFileInformationByHandle (h, &info);
    CloseHandle (h);

    if (! ok)
        return {};

    return info;
}
} // namespace

// Joins the volume's serial number and the file's index on that volume, so two paths to one file
// give the same text. Serial 7 with index halves 1 and 5 gives "7:4294967301", as 1 << 32 | 5 is
// 4294967301. Empty if the file cannot be opened or queried.
juce::String fileIdentity (const juce::File& file)
{
    const auto info = informationOf (file);

    if (! info)
        return {};

    return juce::String ((juce::uint64) info->dwVolumeSerialNumber) + ":"
        + juce::String ((juce::uint64) info->nFileIndexHigh << 32 | info->nFileIndexLow);
}

std::optional<FileStatus> fileStatus (const juce::File& file)
{
    const auto info = informationOf (file);

    if (! info)
        return {};

    const auto isDirectory = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The values are given by position, so their order must stay that of FileStatus's fields. The
    // time is the raw FILETIME, in steps of 100 ns, not a juce::Time in milliseconds. A folder's
    // size is put at 0 whatever the system reports.
    return FileStatus { (juce::int64) ((juce::uint64) info->ftLastWriteTime.dwHighDateTime << 32 | info->ftLastWriteTime.dwLowDateTime),
                        isDirectory ? 0 : ((juce::uint64) info->nFileSizeHigh << 32 | info->nFileSizeLow),
                        isDirectory, ! isDirectory, (juce::uint64) info->dwVolumeSerialNumber,
                        (juce::uint64) info->nFileIndexHigh << 32 | info->nFileIndexLow };
}

// Call this straight after the call that failed: another system call, even a CloseHandle, may
// replace the thread's last error.
juce::String lastSystemError()
{
    const auto error = GetLastError();
    wchar_t text[512] {};

    // Without IGNORE_INSERTS, a message holding a mark such as %1 would look for arguments, and
    // none are passed. A code with no message text comes back as its number, so 5 would read
    // "error 5".
    if (FormatMessageW (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                        MAKELANGID (LANG_NEUTRAL, SUBLANG_DEFAULT), text, (DWORD) std::size (text), nullptr)
        == 0)
        return "error " + juce::String ((juce::int64) error);

    return asPartOfLine (text);
}

juce::String asPartOfLine (const juce::String& systemText)
{
    // The line break goes first, since it hides the full stop: "Access is denied.\r\n" becomes
    // "Access is denied", ready to stand inside a longer line.
    return systemText.trim().trimCharactersAtEnd (".");
}

// Tests reading by doing it: a folder is opened for a search and a file for GENERIC_READ, because
// attributes can be had for paths whose contents are denied. A failure carries the system's reason
// for the step that failed.
vst3scan::Expected<FileKind> readablePath (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto failed = [] { return vst3scan::Failure (lastSystemError()); };
    const auto attributes = GetFileAttributesW (path.toWideCharPointer());

    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failed();

    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        // Starting the search is the whole test; the entry it finds is not used.
        WIN32_FIND_DATAW found {};
        const auto search = FindFirstFileW ((juce::File::addTrailingSeparator (path) + "*").toWideCharPointer(), &found);

        if (search == INVALID_HANDLE_VALUE)
            return failed();

        FindClose (search);
        return FileKind::folder;
    }

    const auto h = CreateFileW (path.toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return failed();

    const auto type = GetFileType (h);
    CloseHandle (h);
    // A pipe or a character device can be opened by path too, and is told from a file on disk
    // here.
    return type == FILE_TYPE_DISK ? FileKind::regularFile : FileKind::other;
}

FolderListing listFolder (const juce::File& folder)
{
    // Names are UTF-16 here: every one can be held by a path string.
    FolderListing listing;

    // Subfolders are listed but not entered. Folders and names without .vst3 pass as they are; a
    // .vst3 entry that is not a folder must still exist when it is looked at.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        if (entry.isDirectory() || ! entry.getFile().hasFileExtension (".vst3") || entry.getFile().exists())
            listing.entries.emplace_back (entry.getFile(), entry.isDirectory());

    return listing;
}

namespace
{

vst3scan::Expected<> writeAll (HANDLE out, const juce::MemoryBlock& bytes)
{
    auto* data = static_cast<const char*> (bytes.getData());
    auto left = bytes.getSize();

    while (left > 0)
    {
        DWORD written = 0;

        // WriteFile takes a 32-bit count, so pieces of at most 1 MiB keep the cast from cutting a
        // large size. 2,500,000 bytes are asked for as 1,048,576, 1,048,576 and 402,848 if each
        // piece is taken whole.
        if (! WriteFile (out, data, (DWORD) std::min<size_t> (left, 1 << 20), &written, nullptr))
            return vst3scan::Failure (lastSystemError());

        // A write that succeeds with no bytes would otherwise repeat forever.
        if (written == 0)
            return vst3scan::Failure { "nothing more could be written" };

        // Advance by what was taken, not by what was asked for: a write may be partial.
        data += written;
        left -= written;
    }

    return {};
}

} // namespace

vst3scan::Expected<> writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // CREATE_ALWAYS empties a file that is already there, and the share mode of 0 keeps others
    // from opening it until the handle is closed.
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return vst3scan::Failure (lastSystemError());

    auto written = writeAll (h, bytes);

    // Flushing makes a late disk error show up as a failure here. It is skipped after a failed
    // write, so that the first reason is the one reported.
    if (written && ! FlushFileBuffers (h))
        written = vst3scan::Failure (lastSystemError());

    CloseHandle (h);
    return written;
}

vst3scan::Expected<> writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes, const juce::File&)
{
    // A new file takes its folder's permissions, as the one it replaces did.
    return writeWholeFile (file, bytes);
}

// No file is given a reason on Windows: the answer is empty whatever the path.
juce::String whyNotToFollow (const juce::File&)
{
    return {};
}

vst3scan::Expected<> writeInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // OPEN_EXISTING neither creates nor shortens: the bytes go over the start of what is there, so
    // 4 bytes written to a 10-byte file leave its last 6. Others may have it open for reading or
    // writing meanwhile.
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return vst3scan::Failure (lastSystemError());

    auto written = writeAll (h, bytes);
    CloseHandle (h);
    return written;
}

int terminalWidth()
{
    CONSOLE_SCREEN_BUFFER_INFO info {};

    if (! GetConsoleScreenBufferInfo (GetStdHandle (STD_ERROR_HANDLE), &info))
        return 0;

    // Both edges are inclusive: a window from column 0 to 119 is 120 wide. The visible window
    // counts, not the buffer behind it, which may be wider. 0 above means that standard error is
    // no console.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// The parts of fileIdentity followed by size and last write time, so the text changes when the
// file is replaced, resized or given a new write time. Empty if the file cannot be queried.
juce::String fileStamp (const juce::File& file)
{
    const auto info = informationOf (file);

    if (! info)
        return {};

    return juce::String ((juce::uint64) info->dwVolumeSerialNumber) + ":"
        + juce::String ((juce::uint64) info->nFileIndexHigh << 32 | info->nFileIndexLow) + ":"
        + juce::String ((juce::uint64) info->nFileSizeHigh << 32 | info->nFileSizeLow) + ":"
        + juce::String ((juce::uint64) info->ftLastWriteTime.dwHighDateTime << 32 | info->ftLastWriteTime.dwLowDateTime);
}

int usableCpuCount()
{
    // The count covers all processor groups, as one group holds at most 64. The call returns 0
    // when it fails, hence the floor of 1.
    return juce::jmax (1, (int) GetActiveProcessorCount (ALL_PROCESSOR_GROUPS));
}

bool standardErrorIsTerminal()
{
    DWORD mode = 0;
    // The mode itself is not wanted: the call succeeds for a console and fails for a file or a
    // pipe.
    return GetConsoleMode (GetStdHandle (STD_ERROR_HANDLE), &mode) != 0;
}

bool standardOutputIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode (GetStdHandle (STD_OUTPUT_HANDLE), &mode) != 0;
}

vst3scan::Expected<> writeStandardOutput (const juce::MemoryBlock& bytes)
{
    // WriteFile, not the C run-time's text mode, which would turn each LF of the list into CR LF.
    return writeAll (GetStdHandle (STD_OUTPUT_HANDLE), bytes);
}

namespace
{
// Atomic because the system runs onConsoleEvent on a thread of its own while stopStatus reads from
// another. 0 means that no stop was asked for.
std::atomic<int> stopSignalNumber { 0 };

BOOL WINAPI onConsoleEvent (DWORD event)
{
    // Ctrl-C and Ctrl-Break stand for SIGINT, closing the console or ending the session for SIGTERM.
    stopSignalNumber = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 15;
    // TRUE marks the event as handled; for Ctrl-C and Ctrl-Break this keeps the default handler
    // from ending the process at once.
    return TRUE;
}
} // namespace

void installStopHandlers()
{
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}

int stopStatus()
{
    const auto signal = stopSignalNumber.load();
    // The shell's convention for a run ended by a signal: 130 for SIGINT (128 + 2), 143 for
    // SIGTERM (128 + 15).
    return signal == 0 ? 0 : 128 + signal;
}

// How the attempt ended: an open h means the lock is held, otherwise holder or failure says why
// not. A holder of 0 with an empty failure after a refused lock means that the other run's id
// could not be read.
struct FileLock::Handle
{
    HANDLE h = INVALID_HANDLE_VALUE;
    int holder = 0;
    juce::String failure;
};

namespace
{

// The lock is on a byte far past the process id written at the start, which another run can then read.
constexpr DWORD lockedOffsetHigh = 1;

int processIdIn (HANDLE h)
{
    // One byte less than the buffer is read, so the zeroed last byte ends the text for atoi, which
    // stops at the line break: "4711\r\n" gives 4711.
    char text[24] {};
    DWORD read = 0;
    OVERLAPPED start {};
    return ReadFile (h, text, sizeof (text) - 1, &read, &start) && read > 0 ? std::atoi (text) : 0;
}

void writeProcessId (HANDLE h)
{
    const auto text = std::to_string (GetCurrentProcessId()) + "\r\n";
    DWORD written = 0;
    OVERLAPPED start {};

    // The write leaves the file position just past the new text, and the cut there removes what a
    // longer, older id left behind. A failure is let pass: the id is information for other runs,
    // the lock does not depend on it.
    if (WriteFile (h, text.data(), (DWORD) text.size(), &written, &start))
        SetEndOfFile (h);
}

} // namespace

FileLock::FileLock (const juce::File& file) : handle (std::make_unique<Handle>())
{
    // Not shared for deleting: the file cannot be removed while a run holds it.
    handle->h = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle->h == INVALID_HANDLE_VALUE)
    {
        handle->failure = "cannot create the lock file " + file.getFullPathName() + ": " + lastSystemError();
        return;
    }

    OVERLAPPED beyondTheText {};
    // The offset's high half of 1 means byte 4294967296. A lock may lie past the end of the file,
    // so the file does not grow.
    beyondTheText.OffsetHigh = lockedOffsetHigh;

    if (! LockFileEx (handle->h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyondTheText))
    {
        // The error is read before CloseHandle can replace it. A lock violation means that another
        // handle has the byte, so the id in the file is its holder's; any other error is a failure
        // of its own.
        if (GetLastError() == ERROR_LOCK_VIOLATION)
            handle->holder = processIdIn (handle->h);
        else
            handle->failure = "cannot lock " + file.getFullPathName() + ": " + lastSystemError();

        CloseHandle (handle->h);
        // Reset, so that isHeld answers false and the destructor does not close the handle again.
        handle->h = INVALID_HANDLE_VALUE;
        return;
    }

    // Written only once the lock is held, so a refused run does not overwrite the holder's id.
    writeProcessId (handle->h);
}

FileLock::~FileLock()
{
    // Closing the handle gives up the lock. The file stays, for the next run to open.
    if (handle->h != INVALID_HANDLE_VALUE)
        CloseHandle (handle->h);
}

bool FileLock::isHeld() const
{
    return handle->h != INVALID_HANDLE_VALUE;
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
    // A file open without FILE_SHARE_DELETE cannot be removed or renamed over.
    return isHeld();
}
