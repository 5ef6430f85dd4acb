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
        exited,     // code: its exit status
        signalled,  // code: the signal that ended it (POSIX)
        exception,  // code: the NTSTATUS of the unhandled exception that ended it (Windows)
        timedOut,   // still running at the time limit: killed, with everything it started
        stopped     // the caller asked to stop: killed, with everything it started
    };

    Kind kind = Kind::exited;
    unsigned int code = 0;
};

struct ProcessRun
{
    ProcessEnd end;
    std::string standardOutput, standardError;  // each at most outputBound bytes, the first ones
    std::chrono::milliseconds duration {};
};

struct ProcessLimits
{
    std::chrono::milliseconds timeLimit {};          // from start to exit; zero: none
    std::function<bool()> shouldStop;                // asked every 50 ms or so while the child runs
    size_t outputBound = 64 * 1024 * 1024;           // per stream; the rest is read and dropped
};

/** Runs a program with exactly these arguments (UTF-8; the first is the program's path, used as it
    is, not searched for) and waits for it. The child gets the null device as standard input, a pipe
    each for standard output and standard error that are read to the end while it runs, no other
    descriptor or handle of this process, and a process group (a job object on Windows) of its own:
    whatever it started is killed with it at the time limit, on a stop, and when it ends.

    Returns the run, or why the program could not be started.
*/
Expected<ProcessRun> runProcess (const std::vector<std::string>& arguments, const ProcessLimits& limits);

} // namespace vst3scan
