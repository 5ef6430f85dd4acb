// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Expected.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vst3scan
{

/** How a child process ended. */
struct ProcessEnd
{
    enum class Kind
    {
        exited,    // code: its exit status
        signalled, // code: the signal that ended it (POSIX)
        exception, // code: the NTSTATUS of the unhandled exception that ended it (Windows)
        timedOut,  // still running at the time limit: killed, with everything it started
        stopped    // the caller asked to stop: killed, with everything it started
    };

    Kind kind = Kind::exited;
    unsigned int code = 0;
};

struct ProcessRun
{
    ProcessEnd end;
    std::string standardOutput, standardError; // the first outputBound and errorBound bytes
    std::string reason;                        // with wantReason: the first reasonBound bytes
    std::chrono::milliseconds duration {};
};

struct ProcessLimits
{
    std::chrono::milliseconds timeLimit {}; // from start to exit; zero: none
    std::function<bool()> shouldStop;       // asked every 50 ms or so while the child runs
    // What is kept of each stream; the rest is read and dropped. A scan report far over any real one
    // (ten thousand plug-ins) fits in standard output's; standard error is never judged.
    size_t outputBound = 16 * 1024 * 1024;
    size_t errorBound = 64 * 1024;
    // A third stream, on which the child may say why it failed (see runProcess).
    bool wantReason = false;
    size_t reasonBound = 1024;
};

/** The environment variable that names the reason stream to a child run with wantReason. */
constexpr const char* reasonVariable = "VST3SCAN_REASON_FD";

/** Runs a program with exactly these arguments (UTF-8; the first is the program's path, used as it
    is, not searched for) and waits for it. The child gets the null device as standard input, a pipe
    each for standard output and standard error that are read to the end while it runs (with
    wantReason a third, read the same way: descriptor 3 on POSIX, an inheritable handle on Windows,
    named in reasonVariable, which is added to its environment), this process's environment, no
    other descriptor or handle of this process, and a process group (a job object on Windows) of its own:
    whatever it started is killed with it at the time limit, on a stop, and when it ends. On Linux
    it also dies with this process (a parent-death signal, SIGKILL), and keeps below it what its
    descendants leave behind, so that at the time limit and on a stop even a helper that left the
    group (setsid) is found and killed. Such a helper still running when the child ends by itself
    comes back to this process only if it keeps its descendants in hand.

    Returns the run, or why the program could not be started.
*/
Expected<ProcessRun> runProcess (const std::vector<std::string>& arguments, const ProcessLimits& limits);

/** Makes this process the reaper of its orphaned descendants (Linux's child subreaper; nothing
    elsewhere, where the job object holds them already) and from then on, each time a child of
    runProcess ends, kills and reaps every other child this process has: what a child left running
    when it ended comes back here then. Only for a program whose every child is one of runProcess's
    (vst3scan-folders): a host that starts processes of its own must not call it, as they would be
    killed, and it changes what becomes of the host's other orphaned descendants.
*/
Expected<> keepDescendantsInHand();

} // namespace vst3scan
