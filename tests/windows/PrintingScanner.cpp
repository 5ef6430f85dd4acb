// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for vst3scan on Windows that prints what a test put beside the module: the bytes of
// MODULE\output, as they are, on standard output, and ends with status 0.
//
// PrintingScanner MODULE

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <string>

int wmain (int argc, wchar_t* argv[])
{
    if (argc < 2)
        return 1;

    const auto file = CreateFileW ((std::wstring (argv[1]) + L"\\output").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (file == INVALID_HANDLE_VALUE)
        return 1;

    const auto out = GetStdHandle (STD_OUTPUT_HANDLE);
    char buffer[65536];
    DWORD read = 0, written = 0;

    while (ReadFile (file, buffer, sizeof (buffer), &read, nullptr) && read > 0)
        WriteFile (out, buffer, read, &written, nullptr);

    CloseHandle (file);
    return 0;
}
