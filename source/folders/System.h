#pragma once

#include "vst3scan_host/process/Expected.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

/** The few things vst3scan-folders asks of the operating system beyond what JUCE offers. */

/** What a path reaches, following symbolic links: two paths to the same file or folder give the
    same text. Empty when nothing is there.
*/
juce::String fileIdentity (const juce::File&);

/** A file's modification time (in the file system's own units and precision), size and kind, from
    one system call, following symbolic links; nothing when nothing is there.
*/
struct FileStatus
{
    juce::int64 modificationTime = 0;
    juce::uint64 size = 0;
    bool isDirectory = false;
};

std::optional<FileStatus> fileStatus (const juce::File&);

/** What tells one version of a file from another without reading it, from one system call: which
    file the path reaches (device and inode; volume and file index on Windows), its size and its
    modification time. Empty when nothing is there. A file replaced, written or touched since gives
    another text; only a rewrite of the same size that puts the old time back goes unseen.
*/
juce::String fileStamp (const juce::File&);

/** A folder's entries but those named only with dots, in the directory's own order: each name and
    whether it reaches a folder (following links). An entry that reaches nothing (a dangling link) is
    left out. Where the directory tells each entry's kind, no entry but a link costs a call of its own.
*/
struct FolderEntry
{
    juce::String name;
    bool isDirectory = false;
};

std::vector<FolderEntry> folderEntries (const juce::File& folder);

/** The CPUs this process may run on (a taskset or a job's affinity counts). */
int usableCpuCount();

bool standardErrorIsTerminal();

/** Writes bytes to standard output unchanged (no line-end translation); a failure if they did not all arrive. */
vst3scan::Expected<> writeStandardOutput (const juce::MemoryBlock&);

/** SIGINT and SIGTERM (a console's Ctrl-C or close on Windows) only set a flag from now on. */
void installStopHandlers();

/** 0 while no stop was asked for, else the exit status it calls for: 130 (SIGINT) or 143 (SIGTERM). */
int stopStatus();

/** An exclusive lock on a file, held until this object goes or the process dies. */
class FileLock
{
public:
    explicit FileLock (const juce::File& file);
    ~FileLock();

    bool isHeld() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};
