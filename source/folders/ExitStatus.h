// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** vst3scan-folders' exit statuses, as its manual page gives them; a stop by a signal is 128 + the signal. */
namespace exitStatus
{
constexpr int allScanned = 0;        // the list was written and no module failed
constexpr int cannotRun = 1;         // a usage error, or what the run needs is missing or held
constexpr int someModulesFailed = 2; // the list was written, but some modules failed
constexpr int notWritten = 3;        // the list or the cache could not be written
} // namespace exitStatus
