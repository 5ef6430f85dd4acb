// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for vst3scan on Windows: it starts a helper detached from it (DETACHED_PROCESS,
// CREATE_NEW_PROCESS_GROUP), a copy of itself that sleeps for an hour with the module's path among
// its arguments so that a test can find it, then prints the helper's process id and ends, or hangs
// when the module's name begins with "hang".
//
// DetachedHelper MODULE

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

int wmain (int argc, wchar_t* argv[])
{
    if (argc > 2 && std::wstring (argv[1]) == L"--helper")
    {
        Sleep (3600 * 1000);
        return 0;
    }

    if (argc < 2)
        return 1;

    wchar_t self[MAX_PATH] {};
    GetModuleFileNameW (nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring (self) + L"\" --helper \"" + argv[1] + L"\"";

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION helper {};

    if (! CreateProcessW (self, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                          nullptr, nullptr, &startup, &helper))
        return 9;

    std::printf ("helper %lu\n", (unsigned long) helper.dwProcessId);
    std::fflush (stdout);

    const std::wstring module (argv[1]);
    const auto name = module.substr (module.find_last_of (L"\\/") + 1);

    if (name.rfind (L"hang", 0) == 0)
        Sleep (INFINITE);

    return 0;
}
