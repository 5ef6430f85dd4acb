// SPDX-License-Identifier: GPL-3.0-or-later
// The process layer's reason stream on Windows, from both ends.
//
// ReasonProbe run PROGRAM [ARGUMENT...]  runs the program with a reason stream and prints what came
//                                        of it: "reason: ", the stream's bytes, a line end, then the
//                                        program's standard output.
// ReasonProbe child                      writes to the handle VST3SCAN_REASON_FD names and prints
//                                        whether it was inheritable.

#include "vst3scan_host/process/ChildProcess.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main (int argc, char* argv[])
{
    if (argc == 2 && std::string (argv[1]) == "child")
    {
        const auto* value = std::getenv (vst3scan::reasonVariable);
        const auto handle = (HANDLE) (uintptr_t) std::strtoull (value != nullptr ? value : "0", nullptr, 10);
        DWORD flags = 0, written = 0;

        if (! GetHandleInformation (handle, &flags))
            return 2;

        std::printf ("%s\n", (flags & HANDLE_FLAG_INHERIT) != 0 ? "inheritable" : "not inheritable");
        const std::string text = "from the child";
        WriteFile (handle, text.data(), (DWORD) text.size(), &written, nullptr);
        return 0;
    }

    if (argc < 3 || std::string (argv[1]) != "run")
        return 1;

    vst3scan::ProcessLimits limits;
    limits.timeLimit = std::chrono::seconds (20);
    limits.wantReason = true;

    const auto run = vst3scan::runProcess (std::vector<std::string> (argv + 2, argv + argc), limits);

    if (! run)
    {
        std::printf ("failed: %s\n", run.reason().c_str());
        return 1;
    }

    std::printf ("reason: %s\n%s", run->reason.c_str(), run->standardOutput.c_str());
    return 0;
}
