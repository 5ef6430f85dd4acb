#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vst3scan
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds drainAfterEnd { 500 };
constexpr std::chrono::milliseconds stopPollInterval { 50 };

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int d) : fd (d) {}
    Descriptor (Descriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    Descriptor& operator= (Descriptor&& other) noexcept { reset (std::exchange (other.fd, -1)); return *this; }
    ~Descriptor() { reset(); }

    int get() const { return fd; }
    void reset (int d = -1) { if (fd >= 0) ::close (fd); fd = d; }

private:
    int fd = -1;
};

struct Pipe
{
    Descriptor readEnd, writeEnd;
};

// O_CLOEXEC from the start: a child that another thread starts at the same moment inherits nothing.
bool makePipe (Pipe& p)
{
    int fds[2];

    if (pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    p.readEnd.reset (fds[0]);
    p.writeEnd.reset (fds[1]);
    return true;
}

Failure errorText (const char* what, int error)
{
    return { std::string (what) + ": " + std::strerror (error) };
}

struct Spawned
{
    pid_t pid = -1;
    Descriptor pidfd;
};

Expected<Spawned> spawn (const std::vector<std::string>& arguments, Pipe& out, Pipe& err)
{
    std::vector<char*> argv;

    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, out.writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2 (&actions, err.writeEnd.get(), 2);
    // Descriptors this process was given or opened without O_CLOEXEC (JUCE opens some) stay here.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup (&attributes, 0);

    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);

    Spawned child;
    const auto result = posix_spawn (&child.pid, argv[0], &actions, &attributes, argv.data(), environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
        return errorText (arguments[0].c_str(), result);

    child.pidfd.reset ((int) ::syscall (SYS_pidfd_open, child.pid, 0));
    return child;
}

ProcessEnd endOf (int status)
{
    if (WIFSIGNALED (status))
        return { ProcessEnd::Kind::signalled, (unsigned int) WTERMSIG (status) };

    return { ProcessEnd::Kind::exited, (unsigned int) WEXITSTATUS (status) };
}

// Reads what is there; false at the end of the stream.
bool readSome (Descriptor& d, std::string& into, size_t bound)
{
    char buffer[65536];
    const auto n = ::read (d.get(), buffer, sizeof (buffer));

    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;

    if (n <= 0)
    {
        d.reset();
        return false;
    }

    into.append (buffer, std::min ((size_t) n, bound - std::min (bound, into.size())));
    return true;
}

// One child from its start to its end: what it wrote, how it ended, and whether it is reaped.
class RunningChild
{
public:
    RunningChild (Spawned spawned, Pipe& out, Pipe& err, const ProcessLimits& runLimits, Clock::time_point startTime)
        : child (std::move (spawned)), output (std::move (out.readEnd)), errors (std::move (err.readEnd)),
          limits (runLimits), started (startTime), deadline (startTime + runLimits.timeLimit)
    {
    }

    ~RunningChild()
    {
        if (! reaped)
        {
            killGroup();
            reap (0);
        }
    }

    // Waits until the child has ended and is reaped, reading its pipes meanwhile, and kills it at
    // the time limit or on a stop.
    Expected<> waitForEnd()
    {
        while (! reaped)
        {
            const auto now = Clock::now();

            if (! killedFor)
                killAtDeadlineOrStop (now);

            if (auto polled = pollOnce (timeUntilNextCheck (now)); ! polled)
                return polled;

            reapIfEnded();
        }

        return {};
    }

    // Once the child has ended, a process that escaped its group may still hold the pipes open:
    // reads what comes for a short while at most.
    Expected<> drain()
    {
        const auto drainUntil = Clock::now() + drainAfterEnd;

        for (auto now = Clock::now(); hasOpenPipes() && now < drainUntil; now = Clock::now())
            if (auto polled = pollOnce (millisecondsUntil (drainUntil, now)); ! polled)
                return polled;

        return {};
    }

    ProcessRun result()
    {
        run.duration = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started);
        return std::move (run);
    }

private:
    // The whole group goes: a plug-in's helper must not outlive the scan or hold its pipes.
    void killGroup() { ::kill (-child.pid, SIGKILL); }

    bool reap (int flags)
    {
        int status = 0;

        if (::waitpid (child.pid, &status, flags) != child.pid)
            return false;

        if (! killedFor)
            run.end = endOf (status);

        reaped = true;
        return true;
    }

    void killAtDeadlineOrStop (Clock::time_point now)
    {
        if (limits.timeLimit.count() > 0 && now >= deadline)
            killedFor = ProcessEnd::Kind::timedOut;
        else if (limits.shouldStop && limits.shouldStop())
            killedFor = ProcessEnd::Kind::stopped;

        if (killedFor)
        {
            killGroup();
            run.end = { *killedFor, 0 };
        }
    }

    static std::chrono::milliseconds millisecondsUntil (Clock::time_point t, Clock::time_point now)
    {
        return std::chrono::ceil<std::chrono::milliseconds> (std::max (t - now, Clock::duration::zero()));
    }

    // How long poll may wait before the deadline or a stop is looked at again; -1: for ever.
    std::chrono::milliseconds timeUntilNextCheck (Clock::time_point now) const
    {
        auto wait = std::chrono::milliseconds (-1);

        const auto waitUntil = [&] (Clock::time_point t)
        {
            const auto left = millisecondsUntil (t, now);
            wait = wait.count() < 0 ? left : std::min (wait, left);
        };

        if (! killedFor)
        {
            if (limits.timeLimit.count() > 0)
                waitUntil (deadline);

            if (limits.shouldStop)
                waitUntil (now + stopPollInterval);
        }

        // Without a process descriptor (kernels before 5.3) the end is looked for every few ms.
        if (child.pidfd.get() < 0)
            waitUntil (now + std::chrono::milliseconds (5));

        return wait;
    }

    bool hasOpenPipes() const { return output.get() >= 0 || errors.get() >= 0; }

    // Waits for either pipe to be readable or the child to end, and reads what is there.
    Expected<> pollOnce (std::chrono::milliseconds wait)
    {
        pollfd fds[3] {};
        nfds_t count = 0;

        for (auto* d : { &output, &errors, &child.pidfd })
            if (d->get() >= 0 && ! (d == &child.pidfd && reaped))
                fds[count++] = { d->get(), POLLIN, 0 };

        if (::poll (fds, count, (int) wait.count()) < 0 && errno != EINTR)
            return errorText ("poll", errno);

        for (nfds_t i = 0; i < count; ++i)
        {
            if (fds[i].revents == 0)
                continue;

            if (fds[i].fd == output.get())
                readSome (output, run.standardOutput, limits.outputBound);
            else if (fds[i].fd == errors.get())
                readSome (errors, run.standardError, limits.outputBound);
        }

        return {};
    }

    void reapIfEnded()
    {
        // A zombie keeps its process group: killing it now cannot reach anyone else's.
        siginfo_t info {};

        if (::waitid (P_PID, (id_t) child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child.pid)
        {
            killGroup();
            reap (0);
        }
    }

    Spawned child;
    Descriptor output, errors;
    const ProcessLimits& limits;
    const Clock::time_point started, deadline;

    ProcessRun run;
    std::optional<ProcessEnd::Kind> killedFor;
    bool reaped = false;
};

} // namespace

Expected<ProcessRun> runProcess (const std::vector<std::string>& arguments, const ProcessLimits& limits)
{
    if (arguments.empty())
        return Failure { "no program to run" };

    Pipe out, err;

    if (! makePipe (out) || ! makePipe (err))
        return errorText ("pipe", errno);

    const auto started = Clock::now();
    auto spawned = spawn (arguments, out, err);

    if (! spawned)
        return Failure { spawned.reason() };

    out.writeEnd.reset();
    err.writeEnd.reset();

    RunningChild child (std::move (*spawned), out, err, limits, started);

    if (auto ended = child.waitForEnd(); ! ended)
        return Failure { ended.reason() };

    if (auto drained = child.drain(); ! drained)
        return Failure { drained.reason() };

    return child.result();
}

} // namespace vst3scan
