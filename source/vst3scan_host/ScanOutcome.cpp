// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScanOutcome.h"

namespace vst3scan
{

namespace
{

using Kind = ScanOutcome::Kind;
using Detail = OutcomeMeaning::Detail;

// clang-format off: one row a line reads as the table it is.
const OutcomeMeaning meanings[] {
    //  kind              name            cache             progress         words             detail                  no detail     failed retried blacklisted
    { Kind::described,    "described",    "described",      "ok",            "described",      Detail::hidden,         nullptr,      false, false,  false },
    { Kind::failedToLoad, "failedToLoad", "failed to load", "failed",        "failed to load", Detail::hidden,         nullptr,      true,  true,   false },
    { Kind::crashed,      "crashed",      "crashed",        "crashed",       "crashed",        Detail::inParentheses,  nullptr,      true,  true,   true  },
    { Kind::timedOut,     "timedOut",     "timed out",      "timed out",     "timed out",      Detail::afterWords,     nullptr,      true,  true,   true  },
    { Kind::notAModule,   "notAModule",   nullptr,          "not a module",  "not a module",   Detail::inParentheses,  "no message", false, false,  false },
    { Kind::stopped,      "stopped",      nullptr,          "stopped",       "stopped",        Detail::hidden,         nullptr,      false, false,  false },
};
// clang-format on

juce::String worded (const char* words, const OutcomeMeaning& meaning, const juce::String& detail)
{
    // A null noDetail becomes an empty string. With no detail, notAModule thus gives "not a module
    // (no message)", while crashed gives plain "crashed".
    const auto shown = detail.isNotEmpty() ? detail : juce::String (meaning.noDetail);

    if (shown.isEmpty())
        return words;

    switch (meaning.detail)
    {
        case Detail::hidden:        return words;
        case Detail::inParentheses: return juce::String (words) + " (" + shown + ")";
        case Detail::afterWords:    return juce::String (words) + " after " + shown;
    }

    // Reached just for a value outside the enum, as each enumerator returns above.
    return words;
}

} // namespace

const OutcomeMeaning& meaningOf (ScanOutcome::Kind kind)
{
    // The reference handed out points into the static table, so callers may keep it for as long as
    // the program runs.
    for (const auto& meaning : meanings)
        if (meaning.kind == kind)
            return meaning;

    // A kind without a row stops a debug build here; a release build goes on with the first row. A
    // new kind therefore needs a row of its own in the table.
    jassertfalse;
    return meanings[0];
}

const OutcomeMeaning* outcomeCachedAs (const juce::String& cacheName)
{
    // The null test comes first because rows that are not remembered have no spelling to compare
    // with. No cache text can therefore lead to notAModule or stopped.
    for (const auto& meaning : meanings)
        if (meaning.cacheName != nullptr && cacheName == meaning.cacheName)
            return &meaning;

    return nullptr;
}

juce::String progressWords (const ScanOutcome& outcome)
{
    const auto& meaning = meaningOf (outcome.kind);
    return worded (meaning.progressWords, meaning, outcome.detail);
}

juce::String outcomeWords (ScanOutcome::Kind kind, const juce::String& detail)
{
    const auto& meaning = meaningOf (kind);
    return worded (meaning.words, meaning, detail);
}

juce::String timeLimitText (std::chrono::milliseconds limit)
{
    // Dividing as double keeps part seconds: 1500 ms comes to 1.5, where a division of integers
    // would give 1.
    return juce::String ((double) limit.count() / 1000.0) + " s";
}

} // namespace vst3scan
