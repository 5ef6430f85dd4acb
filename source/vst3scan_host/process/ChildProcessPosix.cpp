// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
 #include <sys/prctl.h>
#endif

extern char** environ;

namespace vst3scan
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds drainAfterEnd { 500 };
constexpr std::chrono::milliseconds stopPollInterval { 50 };
// A wait this much longer than asked for means this process was stopped, not merely busy.
constexpr std::chrono::milliseconds pauseTaken { 1000 };

// The child's descriptor for the reason stream: the first after the standard three.
constexpr int reasonDescriptor = 3;

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int d) : fd (d) {}
    Descriptor (Descriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    Descriptor& operator= (Descriptor&& other) noexcept
    {
        reset (std::exchange (other.fd, -1));
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return fd; }
    void reset (int d = -1)
    {
        if (fd >= 0) ::close (fd);
        fd = d;
    }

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
    Failure failure { std::string (what) + ": " + std::strerror (error) };
    failure.transient = error == EAGAIN || error == ENOMEM || error == EMFILE || error == ENFILE;
    return failure;
}

struct Spawned
{
    pid_t pid = -1;
    Descriptor pidfd;
};

// The children runProcess runs now. Once this process keeps its descendants in hand, every other
// child it has was left behind by one of them that ended (see keepDescendantsInHand).
std::mutex childrenLock;
std::set<pid_t> runningChildren;
std::atomic<bool> keepsDescendants { false };

// Between vfork and exec, in the child, which runs in this process's memory on the starting
// thread's stack: system calls only, nothing that allocates, locks or writes this process's data.
// On failure the error goes up the status pipe, which exec closes on success.
[[noreturn]] void becomeChild (char* const argv[], char* const envp[], int out, int err, int reason, int statusPipe, pid_t parent)
{
    // Each descriptor moved above the standard three and the reason's first: in a process that had
    // one of them closed, a pipe may have taken its number.
    const auto status = ::fcntl (statusPipe, F_DUPFD_CLOEXEC, reasonDescriptor + 1);

    const auto fail = [status] {
        const int error = errno;
        [[maybe_unused]] const auto written = ::write (status, &error, sizeof (error));
        ::_exit (127);
    };

    out = ::fcntl (out, F_DUPFD, reasonDescriptor + 1);
    err = ::fcntl (err, F_DUPFD, reasonDescriptor + 1);
    const auto movedReason = reason >= 0 ? ::fcntl (reason, F_DUPFD, reasonDescriptor + 1) : 0;
    const auto nullInput = ::open ("/dev/null", O_RDONLY);

    if (status < 0 || out < 0 || err < 0 || movedReason < 0 || nullInput < 0)
        fail();

    if ((nullInput != 0 && ::dup2 (nullInput, 0) < 0) || ::dup2 (out, 1) < 0 || ::dup2 (err, 2) < 0)
        fail();

    // dup2 leaves the copy open across exec.
    if (reason >= 0 && ::dup2 (movedReason, reasonDescriptor) < 0)
        fail();

    // Descriptors this process was given or opened without O_CLOEXEC (JUCE opens some) stay here;
    // the status pipe closes at exec.
    ::close_range (reason >= 0 ? reasonDescriptor + 1 : 3, (unsigned) status - 1, 0);
    ::close_range ((unsigned) status + 1, ~0u, 0);

    if (::setpgid (0, 0) != 0)
        fail();

    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;

    for (int s = 1; s < NSIG; ++s)
        ::sigaction (s, &byDefault, nullptr);

    sigset_t none;
    sigemptyset (&none);
    ::sigprocmask (SIG_SETMASK, &none, nullptr);

#ifdef __linux__
    // The child dies with this process however it ends; and whatever the child starts and leaves
    // behind stays below it (a helper that called setsid too), to be found and killed with it.
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::prctl (PR_SET_CHILD_SUBREAPER, 1) != 0)
        fail();

    if (::getppid() != parent)
        ::_exit (127);
#else
    (void) parent;
#endif

    ::execve (argv[0], argv, envp);
    fail();
    ::_exit (127);
}

// This process's environment, with the reason stream named when the child gets one: made before
// vfork, as the child may not allocate.
class ChildEnvironment
{
public:
    explicit ChildEnvironment (bool withReason)
    {
        if (! withReason)
            return;

        const std::string prefix = std::string (reasonVariable) + "=";
        reasonEntry = prefix + std::to_string (reasonDescriptor);

        for (auto** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp (*entry, prefix.c_str(), prefix.size()) != 0)
                entries.push_back (*entry);

        entries.push_back (reasonEntry.data());
        entries.push_back (nullptr);
    }

    char* const* get() const { return entries.empty() ? environ : entries.data(); }

private:
    std::string reasonEntry;
    std::vector<char*> entries;
};

Expected<Spawned> spawn (const std::vector<std::string>& arguments, Pipe& out, Pipe& err, Pipe* reason)
{
    std::vector<char*> argv;

    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);

    const ChildEnvironment environment (reason != nullptr);

    Pipe status;

    if (! makePipe (status))
        return errorText ("pipe", errno);

    const auto parent = ::getpid();
    sigset_t all, before;
    sigfillset (&all);

    // vfork, not fork: no page table of this process is copied (a host's may map gigabytes) and none
    // of its pages is write-protected under its other threads; this thread waits until the child
    // has exec'd. No handler of this process runs in the child before the child resets them all, and
    // no other thread's cleanup takes the child for one left behind: it is listed before the lock is
    // let go. Whether its exec worked is read outside the lock.
    pid_t pid;
    int forkError;
    {
        const std::lock_guard guard (childrenLock);
        ::pthread_sigmask (SIG_SETMASK, &all, &before);
        pid = ::vfork();

        if (pid == 0)
            becomeChild (argv.data(), environment.get(), out.writeEnd.get(), err.writeEnd.get(),
                         reason != nullptr ? reason->writeEnd.get() : -1, status.writeEnd.get(), parent);

        forkError = errno;
        ::pthread_sigmask (SIG_SETMASK, &before, nullptr);

        if (pid > 0)
            runningChildren.insert (pid);
    }

    if (pid < 0)
        return errorText ("fork", forkError);

    status.writeEnd.reset();
    int childError = 0;
    ssize_t n;

    while ((n = ::read (status.readEnd.get(), &childError, sizeof (childError))) < 0 && errno == EINTR)
    {
    }

    if (n == (ssize_t) sizeof (childError))
    {
        const std::lock_guard guard (childrenLock);
        ::waitpid (pid, nullptr, 0);
        runningChildren.erase (pid);
        return errorText (arguments[0].c_str(), childError);
    }

    Spawned child;
    child.pid = pid;
    child.pidfd.reset ((int) ::syscall (SYS_pidfd_open, child.pid, 0));
    return child;
}

#ifdef __linux__
// The processes a process has started or adopted, from each of its threads' lists.
std::vector<pid_t> childrenOf (pid_t pid)
{
    std::vector<pid_t> children;
    const auto tasks = "/proc/" + std::to_string (pid) + "/task";

    if (auto* folder = ::opendir (tasks.c_str()))
    {
        while (auto* entry = ::readdir (folder))
        {
            if (entry->d_name[0] == '.')
                continue;

            std::ifstream list (tasks + "/" + entry->d_name + "/children");

            for (pid_t child; list >> child;)
                children.push_back (child);
        }

        ::closedir (folder);
    }

    return children;
}

bool isZombie (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind (')');
    return end == std::string::npos || text.compare (end, 3, ") Z") == 0;
}

// Kills everything below a running child, a helper that called setsid too: the child keeps what
// its descendants leave behind (it is their subreaper), so what dies now comes back to it and is
// found in the next round, until only the dead are left.
void killDescendants (pid_t pid)
{
    for (int round = 0; round < 100; ++round)
    {
        std::vector<pid_t> living, next { pid };

        while (! next.empty())
        {
            const auto p = next.back();
            next.pop_back();

            for (auto child : childrenOf (p))
            {
                next.push_back (child);

                if (! isZombie (child))
                    living.push_back (child);
            }
        }

        if (living.empty())
            return;

        for (auto p : living)
            ::kill (p, SIGKILL);

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

// Kills and reaps every child of this process that runProcess does not run now: what children that
// ended left behind, which came back to this process as their subreaper.
void reapLeftBehind()
{
    const std::lock_guard guard (childrenLock);

    for (int round = 0; round < 100; ++round)
    {
        std::vector<pid_t> leftBehind;

        for (auto child : childrenOf (::getpid()))
            if (runningChildren.count (child) == 0)
                leftBehind.push_back (child);

        if (leftBehind.empty())
            return;

        for (auto p : leftBehind)
        {
            ::kill (p, SIGKILL);
            ::waitpid (p, nullptr, 0);
        }
    }
}
#else
void killDescendants (pid_t) {}
void reapLeftBehind() {}
#endif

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

    const auto kept = std::min ((size_t) n, bound - std::min (bound, into.size()));

    // Grown as a string grows, but never past the bound.
    if (into.size() + kept > into.capacity())
        into.reserve (std::min (bound, std::max (into.size() + kept, 2 * into.capacity())));

    into.append (buffer, kept);
    return true;
}

// One child from its start to its end: what it wrote, how it ended, and whether it is reaped.
class RunningChild
{
public:
    RunningChild (Spawned spawned, Pipe& out, Pipe& err, Pipe& reason, const ProcessLimits& runLimits, Clock::time_point startTime)
        : child (std::move (spawned)), output (std::move (out.readEnd)), errors (std::move (err.readEnd)),
          reasons (std::move (reason.readEnd)), limits (runLimits), started (startTime), deadline (startTime + runLimits.timeLimit)
    {
    }

    ~RunningChild()
    {
        if (! reaped)
        {
            killDescendants (child.pid);
            killGroup();
            reap (0);
        }
    }

    // Waits until the child has ended and is reaped, reading its pipes meanwhile, and kills it at
    // the time limit or on a stop.
    Expected<> waitForEnd()
    {
        // A child that has ended is judged by how it ended, whatever time it is now: this process
        // may have been stopped meanwhile (Ctrl-Z) for longer than the limit.
        for (reapIfEnded(); ! reaped; reapIfEnded())
        {
            const auto now = Clock::now();

            if (! killedFor)
                killAtDeadlineOrStop (now);

            if (auto polled = pollOnce (timeUntilNextCheck (now)); ! polled)
                return polled;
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
        run.duration = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started - paused);
        return std::move (run);
    }

private:
    // The whole group goes: a plug-in's helper must not outlive the scan or hold its pipes.
    void killGroup() { ::kill (-child.pid, SIGKILL); }

    bool reap (int flags)
    {
        int status = 0;

        {
            // Its process id is free for the next child once it is reaped.
            const std::lock_guard guard (childrenLock);

            if (::waitpid (child.pid, &status, flags) != child.pid)
                return false;

            runningChildren.erase (child.pid);
        }

        if (! killedFor)
            run.end = endOf (status);

        reaped = true;

        if (keepsDescendants)
            reapLeftBehind();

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
            killDescendants (child.pid);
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

        const auto waitUntil = [&] (Clock::time_point t) {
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

    bool hasOpenPipes() const { return output.get() >= 0 || errors.get() >= 0 || reasons.get() >= 0; }

    // Waits for a pipe to be readable or the child to end, and reads what is there.
    Expected<> pollOnce (std::chrono::milliseconds wait)
    {
        pollfd fds[4] {};
        nfds_t count = 0;

        for (auto* d : { &output, &errors, &reasons, &child.pidfd })
            if (d->get() >= 0 && ! (d == &child.pidfd && reaped))
                fds[count++] = { d->get(), POLLIN, 0 };

        const auto before = Clock::now();

        if (::poll (fds, count, (int) wait.count()) < 0 && errno != EINTR)
            return errorText ("poll", errno);

        // Asleep far longer than asked: this process was stopped, and that time is not the child's.
        if (const auto overslept = Clock::now() - before - wait; wait.count() >= 0 && overslept > pauseTaken)
        {
            paused += overslept;
            deadline += overslept;
        }

        for (nfds_t i = 0; i < count; ++i)
        {
            if (fds[i].revents == 0)
                continue;

            if (fds[i].fd == output.get())
                readSome (output, run.standardOutput, limits.outputBound);
            else if (fds[i].fd == errors.get())
                readSome (errors, run.standardError, limits.errorBound);
            else if (fds[i].fd == reasons.get())
                readSome (reasons, run.reason, limits.reasonBound);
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
    Descriptor output, errors, reasons;
    const ProcessLimits& limits;
    const Clock::time_point started;
    Clock::time_point deadline;
    Clock::duration paused {};

    ProcessRun run;
    std::optional<ProcessEnd::Kind> killedFor;
    bool reaped = false;
};

} // namespace

Expected<> keepDescendantsInHand()
{
#ifdef __linux__
    if (::prctl (PR_SET_CHILD_SUBREAPER, 1) != 0)
        return errorText ("child subreaper", errno);

    keepsDescendants = true;
#endif
    return {};
}

Expected<ProcessRun> runProcess (const std::vector<std::string>& arguments, const ProcessLimits& limits)
{
    if (arguments.empty())
        return Failure { "no program to run" };

    Pipe out, err, reason;

    if (! makePipe (out) || ! makePipe (err) || (limits.wantReason && ! makePipe (reason)))
        return errorText ("pipe", errno);

    const auto started = Clock::now();
    auto spawned = spawn (arguments, out, err, limits.wantReason ? &reason : nullptr);

    if (! spawned)
        return spawned.failure();

    out.writeEnd.reset();
    err.writeEnd.reset();
    reason.writeEnd.reset();

    RunningChild child (std::move (*spawned), out, err, reason, limits, started);

    if (auto ended = child.waitForEnd(); ! ended)
        return ended.failure();

    if (auto drained = child.drain(); ! drained)
        return drained.failure();

    return child.result();
}

} // namespace vst3scan
