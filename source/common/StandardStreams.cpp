// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandardStreams.h"

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{

#if defined(_WIN32)
bool isClosed (DWORD which)
{
    const auto handle = GetStdHandle (which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}
#else
// Opened in order 0, 1, 2: the lowest free number is then the closed one.
bool reopenIfClosed (int fd)
{
    // F_GETFD only reads the descriptor's flags. EBADF alone means closed; any other failure
    // leaves the descriptor untouched.
    if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
        return false;

    const auto opened = ::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);

    // If a different number came back, it is closed again so that no extra descriptor leaks. The
    // result says that fd was closed on entry, even if the open failed.
    if (opened >= 0 && opened != fd)
        ::close (opened);

    return true;
}
#endif

} // namespace

ClosedStandardStreams openClosedStandardStreams()
{
#if defined(_WIN32)
    return { isClosed (STD_INPUT_HANDLE), isClosed (STD_OUTPUT_HANDLE), isClosed (STD_ERROR_HANDLE) };
#else
    ClosedStandardStreams closed;
    // Input goes first: with 0 and 1 both closed, opening for output first would receive 0.
    closed.input = reopenIfClosed (STDIN_FILENO);
    closed.output = reopenIfClosed (STDOUT_FILENO);
    closed.error = reopenIfClosed (STDERR_FILENO);
    return closed;
#endif
}
