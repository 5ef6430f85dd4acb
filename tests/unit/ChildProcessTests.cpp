// SPDX-License-Identifier: GPL-3.0-or-later
#include "vst3scan_host/process/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vst3scan;
using namespace std::chrono_literals;

namespace
{

using Clock = std::chrono::steady_clock;

// How long a test waits for what it is waiting for before it fails: a bound, never a pace.
constexpr auto patience = 60s;

std::string describe (const ProcessEnd& end)
{
    switch (end.kind)
    {
        case ProcessEnd::Kind::exited:    return "exited " + std::to_string (end.code);
        case ProcessEnd::Kind::signalled: return "signalled " + std::to_string (end.code);
        case ProcessEnd::Kind::exception: return "exception " + std::to_string (end.code);
        case ProcessEnd::Kind::timedOut:  return "timed out";
        case ProcessEnd::Kind::stopped:   return "stopped";
    }

    return "unknown";
}

std::string signalledBy (int signal)
{
    return "signalled " + std::to_string (signal);
}

ProcessRun run (const std::vector<std::string>& arguments, const ProcessLimits& limits)
{
    auto result = runProcess (arguments, limits);

    if (! result)
    {
        ADD_FAILURE() << "could not start " << arguments[0] << ": " << result.reason();
        return {};
    }

    return *result;
}

// A child that would hang shows as timed out instead of holding up the whole suite.
ProcessLimits guarded()
{
    ProcessLimits limits;
    limits.timeLimit = 10s;
    return limits;
}

ProcessRun shell (const std::string& script, const ProcessLimits& limits = guarded())
{
    return run ({ "/bin/sh", "-c", script }, limits);
}

// The shell's own descriptors, listed by ls; the `:` keeps the shell from becoming ls itself.
const std::string listDescriptors = "ls /proc/$$/fd; :";

size_t countOwnDescriptors()
{
    return (size_t) std::distance (std::filesystem::directory_iterator ("/proc/self/fd"),
                                   std::filesystem::directory_iterator());
}

// A process the child started becomes this process's own child once the child has ended, whatever
// the system's init does: so a test can wait for it and see how it ended.
void adoptOrphans()
{
    ASSERT_EQ (prctl (PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror (errno);
}

// Waits for a process the child started to end. "gone": killed and reaped here, or reaped by its
// own parent, which can happen when it died first of the group.
std::string fateOf (pid_t pid)
{
    const auto giveUp = Clock::now() + patience;

    for (;;)
    {
        int status = 0;
        const auto result = waitpid (pid, &status, WNOHANG);

        if (result == pid)
            return WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL ? "gone" : "ended by itself";

        if (result < 0)
            return kill (pid, 0) != 0 && errno == ESRCH ? "gone" : "running elsewhere";

        if (Clock::now() > giveUp)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            return "still running";
        }

        std::this_thread::sleep_for (5ms);
    }
}

// 64 numbered lines of 16 KiB each: more than a pipe holds, and any byte out of place shows.
std::string bulk (char first)
{
    std::string chunk;

    for (int i = 0; i < 1024; ++i)
        chunk += first + std::string ("123456789abcde");

    std::string all;

    for (int i = 0; i < 64; ++i)
        all += chunk + std::to_string (i) + "\n";

    return all;
}

// Writes bulk ('o') to standard output and bulk ('e') to standard error, a line to each in turn.
const std::string writeBulk = "o=o123456789abcde; e=e123456789abcde; i=0; "
                              "while [ $i -lt 10 ]; do o=$o$o; e=$e$e; i=$((i+1)); done; "
                              "i=0; while [ $i -lt 64 ]; do printf '%s%d\\n' \"$o\" $i; printf '%s%d\\n' \"$e\" $i >&2; i=$((i+1)); done";

// A child whose script starts a helper that prints its process id and sleeps far longer than any
// run here, holding the pipes open in most cases; the run ends at the case's time limit, at its stop
// or by the child's exit. The helper must be killed, not left to end by itself: so the run did not
// wait for it either.
struct HelperCase
{
    const char* name;
    std::string script;
    std::chrono::milliseconds timeLimit, stopAfter;
    std::string end;
};

void expectHelpersEndWithTheChild (const std::vector<HelperCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto due = Clock::now() + std::max (c.timeLimit, c.stopAfter);

        auto limits = guarded();
        limits.timeLimit = c.timeLimit > 0ms ? c.timeLimit : limits.timeLimit;

        if (c.stopAfter > 0ms)
            limits.shouldStop = [due] { return Clock::now() >= due; };

        const auto r = shell (c.script, limits);

        EXPECT_EQ (describe (r.end), c.end);
        EXPECT_GE (r.duration.count(), std::max (c.timeLimit, c.stopAfter).count());

        const auto helper = std::atoi (r.standardOutput.c_str());
        ASSERT_EQ (r.standardOutput, std::to_string (helper) + "\n");
        EXPECT_EQ (fateOf (helper), "gone");
    }
}

} // namespace

//==============================================================================
TEST (ChildProcess, StandardInputIsTheNullDevice)
{
    // This process's standard input made a pipe that stays empty: a child that got it would wait.
    int empty[2];
    ASSERT_EQ (pipe (empty), 0);
    const auto saved = dup (0);
    ASSERT_EQ (dup2 (empty[0], 0), 0);

    const auto r = shell ("readlink /proc/self/fd/0; cat; echo end");

    dup2 (saved, 0);
    close (saved);
    close (empty[0]);
    close (empty[1]);

    EXPECT_EQ (describe (r.end), "exited 0");
    EXPECT_EQ (r.standardOutput, "/dev/null\nend\n");
    EXPECT_EQ (r.standardError, "");
}

TEST (ChildProcess, BothStreamsAreReadWholeAndApartUpToTheBound)
{
    const auto out = bulk ('o'), err = bulk ('e');

    const auto defaults = ProcessLimits();
    const std::pair<size_t, size_t> bounds[] {
        { defaults.outputBound, defaults.errorBound },
        { size_t (1000), size_t (1000) },
        { size_t (0), size_t (0) },
        { size_t (0), out.size() },
    };

    for (const auto& [outputBound, errorBound] : bounds)
    {
        SCOPED_TRACE ("bounds " + std::to_string (outputBound) + ", " + std::to_string (errorBound));
        auto limits = guarded();
        limits.outputBound = outputBound;
        limits.errorBound = errorBound;

        const auto r = shell (writeBulk, limits);

        // Exited, not timed out: the child never waited to write, past the bound either.
        EXPECT_EQ (describe (r.end), "exited 0");
        EXPECT_TRUE (r.standardOutput == out.substr (0, outputBound)) << "standard output: " << r.standardOutput.size() << " bytes";
        EXPECT_TRUE (r.standardError == err.substr (0, errorBound)) << "standard error: " << r.standardError.size() << " bytes";
    }
}

TEST (ChildProcess, InheritsNoOtherDescriptor)
{
    // Opened without O_CLOEXEC, as a library might.
    const auto fd = open ("/dev/null", O_RDONLY);
    ASSERT_GE (fd, 3);
    ASSERT_EQ (fcntl (fd, F_GETFD) & FD_CLOEXEC, 0);

    const auto r = shell (listDescriptors);
    close (fd);

    EXPECT_EQ (describe (r.end), "exited 0");
    EXPECT_EQ (r.standardOutput, "0\n1\n2\n");
}

TEST (ChildProcess, ChildrenStartedAtOnceGetNoneOfEachOthersPipes)
{
    // Long runs keep their pipes open while short ones start beside them, and both kinds start at
    // the same moments from several threads: any pipe that leaked shows in some child's listing.
    // The first long runs last until a number of short ones have run.
    const auto enough = std::filesystem::temp_directory_path() / ("childprocess-enough-" + std::to_string (getpid()));
    std::filesystem::remove (enough);
    const auto untilEnough = "; while [ ! -e " + enough.string() + " ]; do sleep 0.01; done";

    std::atomic<int> longThreadsLeft { 4 };
    std::atomic<int> shortRuns { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 2; ++i)
            {
                const auto r = shell (listDescriptors + untilEnough);
                EXPECT_EQ (r.standardOutput, "0\n1\n2\n");
            }

            --longThreadsLeft;
        });

    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&] {
            while (longThreadsLeft > 0)
            {
                const auto r = shell (listDescriptors + "; echo done");
                EXPECT_EQ (r.standardOutput, "0\n1\n2\ndone\n");
                ++shortRuns;
            }
        });

    for (const auto giveUp = Clock::now() + patience; shortRuns < 20 && Clock::now() < giveUp;)
        std::this_thread::sleep_for (5ms);

    std::ofstream { enough }.close();

    for (auto& t : threads)
        t.join();

    std::filesystem::remove (enough);
    EXPECT_GT (shortRuns, 0);
}

TEST (ChildProcess, EverythingTheChildStartedEndsWithIt)
{
    adoptOrphans();

    expectHelpersEndWithTheChild ({
        { "time limit", "sleep 600 & echo $!; sleep 600", 300ms, 0ms, "timed out" },
        { "stop", "sleep 600 & echo $!; sleep 600", 0ms, 300ms, "stopped" },
        { "exit", "sleep 600 & echo $!; exit 4", 0ms, 0ms, "exited 4" },
        { "exit, no pipes", "sleep 600 >/dev/null 2>&1 & echo $!; exit 4", 0ms, 0ms, "exited 4" },
    });
}

TEST (ChildProcess, EndIsExitCodeOrSignal)
{
    const std::pair<const char*, std::string> cases[] {
        { "exit 0", "exited 0" },
        { "exit 1", "exited 1" },
        { "exit 2", "exited 2" },
        { "exit 3", "exited 3" },
        { "exit 11", "exited 11" },
        { "exit 255", "exited 255" },
        { "kill -SEGV $$", signalledBy (SIGSEGV) },
        { "kill -ABRT $$", signalledBy (SIGABRT) },
        { "kill -KILL $$", signalledBy (SIGKILL) },
    };

    for (const auto& [script, end] : cases)
    {
        SCOPED_TRACE (script);
        // No core file from the signals that would write one.
        EXPECT_EQ (describe (shell (std::string ("ulimit -c 0; ") + script).end), end);
    }
}

TEST (ChildProcess, ProgramThatCannotStartGivesTheReason)
{
    const auto script = std::filesystem::temp_directory_path() / ("childprocess-tests-" + std::to_string (getpid()));
    std::ofstream (script) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions (script, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::pair<std::vector<std::string>, std::string> cases[] {
        { { "/nonexistent/vst3scan" }, "/nonexistent/vst3scan: " + std::string (std::strerror (ENOENT)) },
        { { script.string() }, script.string() + ": " + std::strerror (EACCES) },
        { { "/" }, "/: " + std::string (std::strerror (EACCES)) },
        // The program's path is used as it is, not looked for in PATH.
        { { "sh", "-c", "exit 0" }, "sh: " + std::string (std::strerror (ENOENT)) },
        { {}, "no program to run" },
    };

    const auto descriptorsBefore = countOwnDescriptors();

    for (const auto& [arguments, reason] : cases)
    {
        SCOPED_TRACE (arguments.empty() ? "no arguments" : arguments[0]);
        const auto result = runProcess (arguments, guarded());

        if (! result)
            EXPECT_EQ (result.reason(), reason);
        else
            ADD_FAILURE() << "ran, and " << describe (result->end);
    }

    EXPECT_EQ (countOwnDescriptors(), descriptorsBefore);
    std::filesystem::remove (script);
}

TEST (ChildProcess, ArgumentsArriveUnchanged)
{
    const std::vector<std::string> passed { "", "two words", " edges ", "\"double\" 'single'", "back\\slash",
                                            "$HOME * ~", "tab\tline\nbreak", "grüße € 😀", "-n", "--" };

    std::vector<std::string> arguments { "/bin/sh", "-c", "printf '%s\\n' \"$@\"", "sh" };
    std::string expected;

    for (auto& a : passed)
    {
        arguments.push_back (a);
        expected += a + "\n";
    }

    const auto r = run (arguments, guarded());

    EXPECT_EQ (describe (r.end), "exited 0");
    EXPECT_EQ (r.standardOutput, expected);
    EXPECT_EQ (r.standardError, "");
}

TEST (ChildProcess, DurationIsMeasured)
{
    EXPECT_GE (shell ("sleep 0.2").duration.count(), 200);
}

TEST (ChildProcess, TheChildDiesWithThisProcess)
{
    // A process of its own runs the child and is killed outright: no clean-up of its runs.
    const auto pidFile = std::filesystem::temp_directory_path() / ("childprocess-" + std::to_string (getpid()));
    std::filesystem::remove (pidFile);

    const auto runner = fork();
    ASSERT_GE (runner, 0);

    if (runner == 0)
    {
        runProcess ({ "/bin/sh", "-c", "echo $$ > " + pidFile.string() + ".new; mv " + pidFile.string() + ".new " + pidFile.string() + "; sleep 30" }, ProcessLimits());
        _exit (0);
    }

    pid_t child = 0;

    for (const auto giveUp = Clock::now() + 5s; child == 0 && Clock::now() < giveUp; std::this_thread::sleep_for (5ms))
        std::ifstream (pidFile) >> child;

    kill (runner, SIGKILL);
    waitpid (runner, nullptr, 0);
    std::filesystem::remove (pidFile);

    ASSERT_GT (child, 0);
    EXPECT_EQ (fateOf (child), "gone");
}

// Last: from here on this test process kills what its children leave behind.
TEST (ChildProcess, ChildrenStartingWhileLeftoversAreKilledAreNotTakenForLeftovers)
{
    // Each run that leaves a helper behind has it killed when it is reaped, while the other threads'
    // children are starting: none of those may be taken for one left behind.
    ASSERT_TRUE (keepDescendantsInHand());
    std::vector<std::thread> threads;

    for (int t = 0; t < 6; ++t)
        threads.emplace_back ([t] {
            for (int i = 0; i < 15; ++i)
            {
                if (t % 2 == 0)
                {
                    EXPECT_EQ (describe (shell ("setsid sleep 5 >/dev/null 2>&1 & exit 0").end), "exited 0");
                }
                else
                {
                    const auto r = shell ("echo started");
                    EXPECT_EQ (describe (r.end) + " " + r.standardOutput, "exited 0 started\n");
                }
            }
        });

    for (auto& t : threads)
        t.join();
}

TEST (ChildProcess, AHelperThatLeftTheGroupEndsWithTheChild)
{
    ASSERT_TRUE (keepDescendantsInHand());

    // setsid: the helper has a session and a group of its own, which a group kill does not reach.
    expectHelpersEndWithTheChild ({
        { "time limit", "setsid sleep 600 & echo $!; sleep 600", 300ms, 0ms, "timed out" },
        { "stop", "setsid sleep 600 & echo $!; sleep 600", 0ms, 300ms, "stopped" },
        { "exit", "setsid sleep 600 >/dev/null 2>&1 & echo $!; exit 4", 0ms, 0ms, "exited 4" },
        { "exit, helper's helper", "setsid sh -c 'sleep 600 & echo $!'; exit 4", 0ms, 0ms, "exited 4" },
        { "time limit, a deep one", "setsid sh -c '(sleep 600 & echo $!) ; sleep 600' & sleep 600", 300ms, 0ms, "timed out" },
    });
}

//==============================================================================
// The reason stream: a third pipe the child gets only when the caller asks for it.
namespace
{

ProcessLimits withReason (size_t bound = ProcessLimits().reasonBound)
{
    auto limits = guarded();
    limits.wantReason = true;
    limits.reasonBound = bound;
    return limits;
}

} // namespace

TEST (ReasonStream, IsReadWholeAndApartFromTheOtherStreamsUpToTheBound)
{
    // 64 KiB: more than a pipe holds, so a child whose reason was not read would wait.
    const auto script = "printf out; printf err >&2; i=0; while [ $i -lt 4096 ]; do "
                        "printf %015d $i >&\"$VST3SCAN_REASON_FD\"; printf . >&\"$VST3SCAN_REASON_FD\"; i=$((i+1)); done";
    std::string whole;

    for (int i = 0; i < 4096; ++i)
    {
        const auto number = std::to_string (i);
        whole += std::string (15 - number.size(), '0') + number + ".";
    }

    for (const size_t bound : { ProcessLimits().reasonBound, size_t (10), size_t (0), whole.size() })
    {
        SCOPED_TRACE ("bound " + std::to_string (bound));
        const auto r = shell (script, withReason (bound));

        EXPECT_EQ (describe (r.end), "exited 0");
        EXPECT_EQ (r.standardOutput, "out");
        EXPECT_EQ (r.standardError, "err");
        EXPECT_TRUE (r.reason == whole.substr (0, bound)) << "reason: " << r.reason.size() << " bytes";
    }
}

TEST (ReasonStream, IsDescriptor3NamedOnceInTheEnvironmentAndOnlyWhenAskedFor)
{
    // A value this process has is replaced, not repeated.
    ASSERT_EQ (setenv (reasonVariable, "7", 1), 0);
    const auto script = listDescriptors + "; env | grep '^VST3SCAN_REASON_FD='";

    const auto asked = shell (script, withReason());
    const auto notAsked = shell (script);
    unsetenv (reasonVariable);

    EXPECT_EQ (describe (asked.end), "exited 0");
    EXPECT_EQ (asked.standardOutput, "0\n1\n2\n3\nVST3SCAN_REASON_FD=3\n");
    EXPECT_EQ (notAsked.standardOutput, "0\n1\n2\nVST3SCAN_REASON_FD=7\n");
    EXPECT_EQ (notAsked.reason, "");
}

TEST (ReasonStream, ChildrenStartedAtOnceGetOnlyTheirOwn)
{
    std::vector<std::thread> threads;

    for (int t = 0; t < 6; ++t)
        threads.emplace_back ([t] {
            for (int i = 0; i < 5; ++i)
            {
                const auto id = std::to_string (t) + "." + std::to_string (i);
                const auto r = shell ("printf " + id + " >&3; " + listDescriptors + "; sleep 0.1", withReason());
                EXPECT_EQ (r.reason, id);
                EXPECT_EQ (r.standardOutput, "0\n1\n2\n3\n");
            }
        });

    for (auto& t : threads)
        t.join();
}

TEST (ReasonStream, AGrandchildThatInheritedItEndsWithTheChild)
{
    // The shell hands descriptor 3 on to the helper, which never writes and never closes it: the
    // stream still ends with the child, and holds only what the child wrote.
    const auto r = shell ("printf why >&3; sleep 5 & echo $!; exit 1", withReason());

    EXPECT_EQ (describe (r.end), "exited 1");
    EXPECT_EQ (r.reason, "why");

    const auto helper = std::atoi (r.standardOutput.c_str());
    ASSERT_EQ (r.standardOutput, std::to_string (helper) + "\n");
    EXPECT_EQ (fateOf (helper), "gone");
}
