// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vst3scan_host/process/Expected.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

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
    bool isDirectory = false, isRegularFile = false;
    juce::uint64 device = 0, node = 0; // which file it is: device and inode (volume and file index on Windows)
};

std::optional<FileStatus> fileStatus (const juce::File&);

/** The system's own text for the error of the call that just failed (strerror, FormatMessage). */
juce::String lastSystemError();

/** A system's error text as a part of one line: FormatMessage's ends in a full stop and a line end. */
juce::String asPartOfLine (const juce::String& systemText);

enum class FileKind
{
    folder,
    regularFile,
    other
};

/** What a path reaches, once it is known that it can be read (a folder listed, a file opened);
    else the system's reason why not.
*/
vst3scan::Expected<FileKind> readablePath (const juce::File&);

/** The entries of a folder that exist (links followed): each with whether it is a folder. Names
    that are not valid UTF-8 cannot be held by a path string without turning into another name:
    they are given apart, each byte outside printable ASCII written as \xNN.
*/
struct FolderListing
{
    std::vector<std::pair<juce::File, bool>> entries;
    juce::StringArray undecodable;
};

FolderListing listFolder (const juce::File&);

/** Creates a file that is not there yet (never through a link) and writes bytes into it, flushed to
    the disk; a failure, with the system's reason, if they did not all arrive (a full disk, a file
    size limit).
*/
vst3scan::Expected<> writeWholeFile (const juce::File&, const juce::MemoryBlock&);

/** The same for the new copy of a file that is to replace `original`: it gets the original's mode
    and, where this process may give it, its owner and group (a file replaced keeps who may read it).
*/
vst3scan::Expected<> writeWholeFile (const juce::File&, const juce::MemoryBlock&, const juce::File& original);

/** Why a symbolic link must not be followed to a file this run is to replace, as the system's own
    rule for links in folders that others may write to has it: a link in a sticky or world-writable
    folder, owned neither by this process's user nor by the folder's owner, may have been put there
    by anyone to lead this run's write elsewhere. Empty when it may be followed (and where the system
    has no such links).
*/
juce::String whyNotToFollow (const juce::File& link);

/** Writes bytes to what the path reaches as it is (a device, a FIFO), opened for writing and never
    replaced; a failure, with the system's reason, if they did not all arrive.
*/
vst3scan::Expected<> writeInPlace (const juce::File&, const juce::MemoryBlock&);

/** Columns of the terminal standard error is on; 0 when it is not on one or the system does not say. */
int terminalWidth();

/** What tells one version of a file from another without reading it, from one system call: which
    file the path reaches (device and inode; volume and file index on Windows), its size and its
    modification time. Empty when nothing is there. A file replaced, written or touched since gives
    another text; only a rewrite of the same size that puts the old time back goes unseen.
*/
juce::String fileStamp (const juce::File&);

/** The CPUs this process may run on (a taskset or a job's affinity counts). */
int usableCpuCount();

bool standardErrorIsTerminal();
bool standardOutputIsTerminal();

/** Writes bytes to standard output unchanged (no line-end translation); a failure if they did not all arrive. */
vst3scan::Expected<> writeStandardOutput (const juce::MemoryBlock&);

/** SIGINT, SIGTERM and SIGHUP (a console's Ctrl-C or close on Windows) only set a flag from now on. */
void installStopHandlers();

/** 0 while no stop was asked for, else the exit status it calls for: 130 (SIGINT), 143 (SIGTERM) or 129 (SIGHUP). */
int stopStatus();

/** An exclusive lock on a file, taken without waiting and held until this object goes or the
    process dies. The holder writes its process id into the file, for a run that finds it held.
*/
class FileLock
{
public:
    explicit FileLock (const juce::File& file);
    ~FileLock();

    bool isHeld() const;

    /** When not held: the holder's process id if it could be read (else 0), and why the lock file
        could not be opened (empty when another run holds it). The lock file is never opened through
        a symbolic link, and must be a regular file.
    */
    int holder() const;
    const juce::String& failure() const;

    /** Whether this run still holds the lock on the file at the path. If the locked file was
        removed or replaced meanwhile, the file now there is locked instead, so that a run started
        later cannot lock a new file there beside this one; false when another run holds that one
        already (holder() and failure() then say who, or why it could not be opened).
    */
    bool keepHeld();

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};
