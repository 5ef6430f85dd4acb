// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildProcess.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vst3scan
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds drainAfterEnd { 500 };
constexpr DWORD stopPollMs = 50;

// While the child's ends of its pipes are inheritable, no other child may be created: a system that
// ignores the handle list would hand them on, and the reader would then never see the end.
std::mutex creationLock;

struct Handle
{
    HANDLE h = nullptr;

    Handle() = default;
    explicit Handle (HANDLE x) : h (x == INVALID_HANDLE_VALUE ? nullptr : x) {}
    Handle (const Handle&) = delete;
    Handle& operator= (const Handle&) = delete;
    ~Handle() { reset(); }

    void reset (HANDLE x = nullptr)
    {
        if (h != nullptr) CloseHandle (h);
        h = x;
    }
    HANDLE release() { return std::exchange (h, nullptr); }
};

std::wstring widen (const std::string& utf8)
{
    if (utf8.empty())
        return {};

    const auto size = MultiByteToWideChar (CP_UTF8, 0, utf8.data(), (int) utf8.size(), nullptr, 0);
    std::wstring wide ((size_t) size, L'\0');
    MultiByteToWideChar (CP_UTF8, 0, utf8.data(), (int) utf8.size(), wide.data(), size);
    return wide;
}

// Quoted so that CommandLineToArgvW and the C run-time's parser give back exactly this argument.
void appendArgument (std::wstring& line, const std::wstring& argument)
{
    if (! line.empty())
        line += L' ';

    if (! argument.empty() && argument.find_first_of (L" \t\n\v\"") == std::wstring::npos)
    {
        line += argument;
        return;
    }

    line += L'"';

    for (auto it = argument.begin();; ++it)
    {
        size_t backslashes = 0;

        while (it != argument.end() && *it == L'\\')
        {
            ++it;
            ++backslashes;
        }

        if (it == argument.end())
        {
            line.append (backslashes * 2, L'\\');
            break;
        }

        line.append (*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        line += *it;
    }

    line += L'"';
}

Failure lastErrorText (const std::string& what)
{
    const auto error = GetLastError();
    char* text = nullptr;
    FormatMessageA (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                    nullptr, error, 0, (LPSTR) &text, 0, nullptr);
    std::string message = what + ": " + (text != nullptr ? text : "error " + std::to_string (error));
    LocalFree (text);

    while (! message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();

    Failure failure { message };
    failure.transient = error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY || error == ERROR_NO_SYSTEM_RESOURCES
        || error == ERROR_TOO_MANY_OPEN_FILES;
    return failure;
}

// Anonymous pipes have no overlapped reads: each stream is read to its end on a thread of its own.
// The thread owns what it reads, so it may outlive a run whose drain time ran out.
struct Reader
{
    struct State
    {
        std::mutex lock;
        std::string text;
        bool ended = false;
    };

    std::shared_ptr<State> state = std::make_shared<State>();
    std::thread thread;

    Reader (HANDLE readEnd, size_t bound)
    {
        thread = std::thread ([s = state, h = readEnd, bound] {
            char buffer[65536];
            DWORD n = 0;

            while (ReadFile (h, buffer, sizeof (buffer), &n, nullptr) && n > 0)
            {
                const std::lock_guard guard (s->lock);
                const auto kept = std::min ((size_t) n, bound - std::min (bound, s->text.size()));

                // Grown as a string grows, but never past the bound.
                if (s->text.size() + kept > s->text.capacity())
                    s->text.reserve (std::min (bound, std::max (s->text.size() + kept, 2 * s->text.capacity())));

                s->text.append (buffer, kept);
            }

            CloseHandle (h);
            const std::lock_guard guard (s->lock);
            s->ended = true;
        });
    }

    bool hasEnded()
    {
        const std::lock_guard guard (state->lock);
        return state->ended;
    }

    std::string finish()
    {
        if (hasEnded())
            thread.join();
        else
            thread.detach();

        const std::lock_guard guard (state->lock);
        return state->text;
    }
};

// A child being run: the job that holds it and all it starts, the process, and the read ends of its
// standard output, standard error and, when asked for, reason stream.
struct Child
{
    Handle job, process, outRead, errRead, reasonRead;
};

// The job takes everything the child starts; closing it or the end of this process kills them all,
// and a crash in any of them ends that process with its exception code, with no dialog.
Expected<> createJob (Child& child)
{
    child.job.reset (CreateJobObjectW (nullptr, nullptr));

    if (child.job.h == nullptr)
        return lastErrorText ("job object");

    JOBOBJECT_EXTENDED_LIMIT_INFORMATION jobLimits {};
    jobLimits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    SetInformationJobObject (child.job.h, JobObjectExtendedLimitInformation, &jobLimits, sizeof (jobLimits));
    return {};
}

// The handles the child inherits: the null device, and the write ends of the pipes whose read ends
// stay here (the reason stream's only when asked for).
struct StandardHandles
{
    Handle input, output, error, reason;
};

Expected<> makePipe (Handle& readEnd, Handle& writeEnd)
{
    SECURITY_ATTRIBUTES inheritable { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE r = nullptr, w = nullptr;

    if (! CreatePipe (&r, &w, &inheritable, 0))
        return lastErrorText ("pipe");

    readEnd.reset (r);
    writeEnd.reset (w);
    SetHandleInformation (r, HANDLE_FLAG_INHERIT, 0);
    return {};
}

Expected<> makeStandardHandles (Child& child, StandardHandles& handles, bool withReason)
{
    SECURITY_ATTRIBUTES inheritable { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };

    for (auto [readEnd, writeEnd] : { std::pair { &child.outRead, &handles.output }, { &child.errRead, &handles.error } })
        if (auto made = makePipe (*readEnd, *writeEnd); ! made)
            return made;

    if (withReason)
        if (auto made = makePipe (child.reasonRead, handles.reason); ! made)
            return made;

    handles.input.reset (CreateFileW (L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_EXISTING, 0, nullptr));
    return {};
}

// This process's environment with the reason stream's handle named in it, for CreateProcessW:
// NAME=value strings each ended by a NUL, in the order of their names ignoring case, and one more NUL.
std::wstring environmentWithReason (HANDLE reason)
{
    const auto name = widen (reasonVariable);
    const auto isReasonEntry = [&name] (const std::wstring& entry) {
        return entry.size() > name.size() && entry[name.size()] == L'='
            && CompareStringOrdinal (entry.data(), (int) name.size(), name.data(), (int) name.size(), TRUE) == CSTR_EQUAL;
    };

    std::vector<std::wstring> entries;

    if (auto* block = GetEnvironmentStringsW())
    {
        for (auto* entry = block; *entry != L'\0'; entry += wcslen (entry) + 1)
            if (! isReasonEntry (entry))
                entries.emplace_back (entry);

        FreeEnvironmentStringsW (block);
    }

    entries.push_back (name + L"=" + std::to_wstring ((uintptr_t) reason));

    // The entries for drives' current folders ("=C:=C:\\...") sort first, as '=' is below every letter.
    std::sort (entries.begin(), entries.end(), [] (const std::wstring& a, const std::wstring& b) {
        const auto nameOf = [] (const std::wstring& e) { return e.substr (0, e.find (L'=', 1)); };
        const auto x = nameOf (a), y = nameOf (b);
        return CompareStringOrdinal (x.data(), (int) x.size(), y.data(), (int) y.size(), TRUE) == CSTR_LESS_THAN;
    });

    std::wstring environment;

    for (const auto& entry : entries)
        environment.append (entry).push_back (L'\0');

    environment.push_back (L'\0');
    return environment;
}

// Creates the process suspended, puts it in the job, then lets it run.
Expected<> createProcess (Child& child, const std::string& program, std::wstring& commandLine, bool withReason)
{
    // While the child's ends of its pipes are inheritable, no other child may be created.
    const std::lock_guard guard (creationLock);
    StandardHandles handles;

    if (auto made = makeStandardHandles (child, handles, withReason); ! made)
        return made;

    // Only these handles are inherited.
    HANDLE inherited[] { handles.input.h, handles.output.h, handles.error.h, handles.reason.h };
    auto environment = withReason ? environmentWithReason (handles.reason.h) : std::wstring();
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList (nullptr, 1, 0, &attributeSize);
    std::vector<char> attributeStorage (attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (attributeStorage.data());

    if (! InitializeProcThreadAttributeList (attributes, 1, 0, &attributeSize)
        || ! UpdateProcThreadAttribute (attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                        (withReason ? 4 : 3) * sizeof (HANDLE), nullptr, nullptr))
        return lastErrorText ("handle list");

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof (startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.input.h;
    startup.StartupInfo.hStdOutput = handles.output.h;
    startup.StartupInfo.hStdError = handles.error.h;
    startup.lpAttributeList = attributes;

    PROCESS_INFORMATION info {};
    const auto created = CreateProcessW (widen (program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                         CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT
                                             | EXTENDED_STARTUPINFO_PRESENT,
                                         withReason ? environment.data() : nullptr, nullptr, &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList (attributes);

    if (! created)
        return lastErrorText (program);

    child.process.reset (info.hProcess);
    Handle thread (info.hThread);

    if (! AssignProcessToJobObject (child.job.h, child.process.h))
    {
        TerminateProcess (child.process.h, 1);
        return lastErrorText ("job object");
    }

    ResumeThread (thread.h);
    return {};
}

// Waits for the process to end; at the time limit or on a stop kills the job and says which it was.
std::optional<ProcessEnd::Kind> waitForEnd (const Child& child, const ProcessLimits& limits, Clock::time_point deadline)
{
    for (;;)
    {
        DWORD wait = INFINITE;
        const auto now = Clock::now();

        if (limits.timeLimit.count() > 0)
            wait = (DWORD) std::chrono::ceil<std::chrono::milliseconds> (std::max (deadline - now, Clock::duration::zero())).count();

        if (limits.shouldStop)
            wait = std::min (wait, stopPollMs);

        if (WaitForSingleObject (child.process.h, wait) == WAIT_OBJECT_0)
            return {};

        std::optional<ProcessEnd::Kind> killedFor;

        if (limits.timeLimit.count() > 0 && Clock::now() >= deadline)
            killedFor = ProcessEnd::Kind::timedOut;
        else if (limits.shouldStop && limits.shouldStop())
            killedFor = ProcessEnd::Kind::stopped;

        if (killedFor)
        {
            TerminateJobObject (child.job.h, 1);
            WaitForSingleObject (child.process.h, INFINITE);
            return killedFor;
        }
    }
}

ProcessEnd endOf (const Child& child, std::optional<ProcessEnd::Kind> killedFor)
{
    if (killedFor)
        return { *killedFor, 0 };

    DWORD code = 0;
    GetExitCodeProcess (child.process.h, &code);
    // NTSTATUS error codes: the process died of an unhandled exception.
    return { code >= 0xC0000000 ? ProcessEnd::Kind::exception : ProcessEnd::Kind::exited, (unsigned int) code };
}

// Once the child has ended, a process that escaped the job may still hold the pipes open: waits
// for their ends for a short while at most.
void drain (const std::vector<Reader*>& readers)
{
    const auto drainUntil = Clock::now() + drainAfterEnd;
    const auto allEnded = [&readers] {
        return std::all_of (readers.begin(), readers.end(), [] (Reader* r) { return r->hasEnded(); });
    };

    while (! allEnded() && Clock::now() < drainUntil)
        Sleep (5);
}

} // namespace

Expected<> keepDescendantsInHand()
{
    return {};
}

Expected<ProcessRun> runProcess (const std::vector<std::string>& arguments, const ProcessLimits& limits)
{
    if (arguments.empty())
        return Failure { "no program to run" };

    std::wstring commandLine;

    for (auto& a : arguments)
        appendArgument (commandLine, widen (a));

    Child child;

    if (auto created = createJob (child); ! created)
        return created.failure();

    const auto started = Clock::now();

    if (auto created = createProcess (child, arguments[0], commandLine, limits.wantReason); ! created)
        return created.failure();

    Reader out (child.outRead.release(), limits.outputBound), err (child.errRead.release(), limits.errorBound);
    std::optional<Reader> reason;

    if (limits.wantReason)
        reason.emplace (child.reasonRead.release(), limits.reasonBound);

    ProcessRun run;
    run.end = endOf (child, waitForEnd (child, limits, started + limits.timeLimit));

    // Whatever the child left running goes with it, and with it the last writers of its pipes.
    TerminateJobObject (child.job.h, 1);
    drain (reason ? std::vector<Reader*> { &out, &err, &*reason } : std::vector<Reader*> { &out, &err });

    run.standardOutput = out.finish();
    run.standardError = err.finish();

    if (reason)
        run.reason = reason->finish();
    run.duration = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started);
    return run;
}

} // namespace vst3scan
