#include "System.h"

#include <windows.h>

#include <atomic>

juce::String fileIdentity (const juce::File& file)
{
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return {};

    BY_HANDLE_FILE_INFORMATION info {};
    const auto ok = GetFileInformationByHandle (h, &info);
    CloseHandle (h);

    if (! ok)
        return {};

    return juce::String ((juce::uint64) info.dwVolumeSerialNumber) + ":"
         + juce::String ((juce::uint64) info.nFileIndexHigh << 32 | info.nFileIndexLow);
}

std::optional<FileStatus> fileStatus (const juce::File& file)
{
    // Follows a link as stat does: the handle is opened on what the path reaches.
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return {};

    BY_HANDLE_FILE_INFORMATION info {};
    const auto ok = GetFileInformationByHandle (h, &info);
    CloseHandle (h);

    if (! ok)
        return {};

    const auto isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return FileStatus { (juce::int64) ((juce::uint64) info.ftLastWriteTime.dwHighDateTime << 32 | info.ftLastWriteTime.dwLowDateTime),
                        isDirectory ? 0 : ((juce::uint64) info.nFileSizeHigh << 32 | info.nFileSizeLow),
                        isDirectory };
}

juce::String fileStamp (const juce::File& file)
{
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return {};

    BY_HANDLE_FILE_INFORMATION info {};
    const auto ok = GetFileInformationByHandle (h, &info);
    CloseHandle (h);

    if (! ok)
        return {};

    return juce::String ((juce::uint64) info.dwVolumeSerialNumber) + ":"
         + juce::String ((juce::uint64) info.nFileIndexHigh << 32 | info.nFileIndexLow) + ":"
         + juce::String ((juce::uint64) info.nFileSizeHigh << 32 | info.nFileSizeLow) + ":"
         + juce::String ((juce::uint64) info.ftLastWriteTime.dwHighDateTime << 32 | info.ftLastWriteTime.dwLowDateTime);
}

std::vector<FolderEntry> folderEntries (const juce::File& folder)
{
    std::vector<FolderEntry> entries;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        if (entry.isDirectory() || entry.getFile().exists())
            entries.push_back ({ entry.getFile().getFileName(), entry.isDirectory() });

    return entries;
}

int usableCpuCount()
{
    return juce::jmax (1, (int) GetActiveProcessorCount (ALL_PROCESSOR_GROUPS));
}

bool standardErrorIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode (GetStdHandle (STD_ERROR_HANDLE), &mode) != 0;
}

vst3scan::Expected<> writeStandardOutput (const juce::MemoryBlock& bytes)
{
    // WriteFile, not the C run-time's text mode, which would turn each LF of the list into CR LF.
    const auto out = GetStdHandle (STD_OUTPUT_HANDLE);
    auto* data = static_cast<const char*> (bytes.getData());
    auto left = bytes.getSize();

    while (left > 0)
    {
        DWORD written = 0;

        if (! WriteFile (out, data, (DWORD) std::min<size_t> (left, 1 << 20), &written, nullptr) || written == 0)
            return vst3scan::Failure { "the bytes could not all be written" };

        data += written;
        left -= written;
    }

    return {};
}

namespace
{
std::atomic<int> stopSignalNumber { 0 };

BOOL WINAPI onConsoleEvent (DWORD event)
{
    // Ctrl-C and Ctrl-Break stand for SIGINT, closing the console or ending the session for SIGTERM.
    stopSignalNumber = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 15;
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
    return signal == 0 ? 0 : 128 + signal;
}

struct FileLock::Handle
{
    HANDLE h = INVALID_HANDLE_VALUE;
};

FileLock::FileLock (const juce::File& file) : handle (std::make_unique<Handle>())
{
    handle->h = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);

    OVERLAPPED whole {};

    if (handle->h != INVALID_HANDLE_VALUE
        && ! LockFileEx (handle->h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
    {
        CloseHandle (handle->h);
        handle->h = INVALID_HANDLE_VALUE;
    }
}

FileLock::~FileLock()
{
    if (handle->h != INVALID_HANDLE_VALUE)
        CloseHandle (handle->h);
}

bool FileLock::isHeld() const
{
    return handle->h != INVALID_HANDLE_VALUE;
}
