// SPDX-License-Identifier: GPL-3.0-or-later
#include "Options.h"
#include "System.h"
#include "vst3scan_host/ScannerLocation.h"

#include <algorithm>
#include <getopt.h>

namespace
{

// Only names the file and creates nothing. parseCommandLine and helpText both call it, so the
// default the help shows is the one a run takes.
juce::File defaultCacheFile()
{
#if JUCE_WINDOWS
    const auto folder = juce::File::getSpecialLocation (juce::File::windowsLocalAppData);
#else
    // An unset variable reads as empty, which is no absolute path, so it leads to ~/.cache as
    // well. The test for '/' is needed because JUCE also counts a path that starts with '~' as
    // absolute.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    // A relative XDG_CACHE_HOME is to be ignored, as XDG says.
    const auto folder = juce::File::isAbsolutePath (xdg) && xdg.startsWithChar ('/') ? juce::File (xdg)
                                                                                     : juce::File ("~/.cache");
#endif
    return folder.getChildFile ("vst3scan").getChildFile ("folders-cache.xml");
}

// A relative path is resolved against the working directory at the time of parsing; an absolute
// one is taken as it is, since getChildFile returns it unchanged.
juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Codes for the options that have no letter. They start above every character, so none can be
// mistaken for a letter, or for the ':' and '?' that getopt_long returns on errors. A new one
// needs a row in longOptions and a case in takeOption, and one in scanOnlyOption if --failed is to
// refuse it.
enum
{
    retryOption = 256,
    rescanOption,
    cacheOption,
    scannerOption,
    failedOption,
    allowEmptyOption,
    formatOption,
    progressOption
};

// A whole number in [low, high], written in plain decimal digits.
std::optional<int> wholeNumber (const juce::String& text, int low, int high)
{
    // At most nine digits: 999999999 still fits an int, so the conversion below cannot overflow.
    // Signs and spaces are refused, while leading zeros pass: "007" is 7.
    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return {};

    const auto value = text.getIntValue();

    if (value < low || value > high)
        return {};

    return value;
}

// With a null flag pointer, getopt_long returns the last field. A long option with a letter gives
// that letter, so "--jobs 4" and "-j 4" reach the same case. The row of nulls ends the table for
// getopt_long.
const option longOptions[] {
    { "output", required_argument, nullptr, 'o' },
    { "cache", required_argument, nullptr, cacheOption },
    { "scanner", required_argument, nullptr, scannerOption },
    { "jobs", required_argument, nullptr, 'j' },
    { "timeout", required_argument, nullptr, 't' },
    { "retry", no_argument, nullptr, retryOption },
    { "rescan", no_argument, nullptr, rescanOption },
    { "quiet", no_argument, nullptr, 'q' },
    { "failed", no_argument, nullptr, failedOption },
    { "allow-empty", no_argument, nullptr, allowEmptyOption },
    { "format", required_argument, nullptr, formatOption },
    { "progress", required_argument, nullptr, progressOption },
    { "help", no_argument, nullptr, 'h' },
    { "version", no_argument, nullptr, 'V' },
    { nullptr, 0, nullptr, 0 }
};

/** The arguments as getopt takes them: a program name first, a null pointer last. */
class ArgumentVector
{
public:
    explicit ArgumentVector (const juce::StringArray& arguments)
    {
        texts.push_back ("vst3scan-folders");

        for (auto& a : arguments)
            texts.push_back (a.toStdString());

        // Pointers are taken only once every string is in place: a growing vector moves its
        // strings, and a short string keeps its characters inside itself, so earlier pointers
        // would dangle.
        for (auto& t : texts)
            pointers.push_back (t.data());

        pointers.push_back (nullptr);
    }

    // The argc that goes with data(), without the closing null: two arguments make four pointers
    // and a count of 3.
    int count() const { return (int) pointers.size() - 1; }
    // getopt_long may reorder these pointers to bring the options before the operands: "A -q B"
    // becomes "-q A B".
    char** data() { return pointers.data(); }

    // Reads through the pointers, not the texts, so that an index such as optind means the same
    // argument here as it does to getopt_long.
    juce::String operator[] (int i) const { return juce::String::fromUTF8 (pointers[(size_t) i]); }

private:
    // Owns the characters that the pointers, and optarg during parsing, refer to; it must not
    // change after construction.
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

/** After getopt_long gave '?': whether it was a long option that takes no value written with one
    ("--quiet=yes"). getopt then leaves that option's own value in optopt, which no unknown letter has.
*/
bool isValueNotTaken (int c)
{
    // "--quiet=yes" leaves 'q' in optopt, which is a row without a value, so this is true. An
    // unknown long option leaves 0, and an unknown "-x" leaves 'x', which is in no row.
    return c == '?' && optopt != 0
        && std::any_of (std::begin (longOptions), std::end (longOptions),
                        [] (const option& o) { return o.name != nullptr && o.has_arg == no_argument && o.val == optopt; });
}

/** The option getopt_long just complained of (c), as it was written: the argument just read, without
    any value, for a long option; "-x" for a letter, alone or inside a group.
*/
juce::String optionAsWritten (const ArgumentVector& argv, int c)
{
    // optind has normally moved past the argument complained of. The limits keep the index off the
    // program name and the closing null; there is at least one argument, or there would be no
    // complaint.
    const auto written = argv[juce::jlimit (1, argv.count() - 1, optind - 1)];

    // "--jobs" without its value is shown whole although optopt holds 'j', and "--quiet=yes" is
    // cut to "--quiet". In a group such as "-xq", optind has not yet moved on, so the argument
    // read here may be the one before; the letter is then taken from optopt. An optopt outside 1
    // to 127 is no ASCII letter to show, so the argument is shown instead.
    if ((written.startsWith ("--") && (c == ':' || optopt == 0 || isValueNotTaken (c))) || optopt <= 0 || optopt > 127)
        return written.upToFirstOccurrenceOf ("=", false, false);

    return "-" + juce::String::charToString ((juce::juce_wchar) optopt);
}

/** The options that only a scan uses, as --failed, which scans nothing, refuses them. */
const char* scanOnlyOption (int c)
{
    // The long and short forms share a code, so "--output" is reported as "-o". Options that
    // --failed can use too, such as --cache, --format and --quiet, give null.
    switch (c)
    {
        case 'o':              return "-o";
        case scannerOption:    return "--scanner";
        case 'j':              return "-j";
        case 't':              return "-t";
        case retryOption:      return "--retry";
        case rescanOption:     return "--rescan";
        case allowEmptyOption: return "--allow-empty";
        case progressOption:   return "--progress";
        default:               return nullptr;
    }
}

/** Takes one option into the options; or the usage error, if its value is not one it takes. */
vst3scan::Expected<> takeOption (int c, const juce::String& value, Options& options)
{
    switch (c)
    {
        case 'o':
            // Refused because an empty output means standard output from here on: an empty name
            // would otherwise send the list there unasked.
            if (value.isEmpty())
                return vst3scan::Failure ("no file name for the list ('-' is standard output)");

            options.output = value == "-" ? juce::String() : value;
            return {};

        case cacheOption:      options.cache = fileFromArgument (value); return {};
        case scannerOption:    options.scanner = fileFromArgument (value); return {};
        case 'q':              options.quiet = true; return {};
        case retryOption:      options.retry = true; return {};
        case rescanOption:     options.rescan = true; return {};
        case failedOption:     options.failedOnly = true; return {};
        case allowEmptyOption: options.allowEmpty = true; return {};

        case 'j':
            if (const auto n = wholeNumber (value, 1, 1024))
            {
                options.jobs = *n;
                return {};
            }

            return vst3scan::Failure ("invalid number of jobs '" + value + "' (a whole number from 1 to 1024)");

        case 't':
            // Zero is within the range here, unlike for the jobs, as it stands for no time limit.
            if (const auto n = wholeNumber (value, 0, 86400))
            {
                options.timeLimit = std::chrono::seconds (*n);
                return {};
            }

            return vst3scan::Failure ("invalid time limit '" + value + "' (whole seconds from 0 to 86400)");

        case formatOption:
            // Compared exactly, so "JSON" is refused; past this test, whatever is not "json" is
            // "list".
            if (value != "list" && value != "json")
                return vst3scan::Failure ("invalid format '" + value + "' (list or json)");

            options.format = value == "json" ? OutputFormat::json : OutputFormat::list;
            return {};

        case progressOption:
            if (value != "text" && value != "json")
                return vst3scan::Failure ("invalid progress '" + value + "' (text or json)");

            options.progress = value == "json" ? ProgressFormat::json : ProgressFormat::text;
            return {};

        default:
            return {};
    }
}

} // namespace

// Sets the defaults first, then lets each option overwrite them, so the last of a repeated option
// wins. The first help, version or error met ends the parsing: "--help --bogus" shows the help,
// "--bogus --help" is a usage error. getopt_long keeps its place in the global optind, which is
// not reset here, so this is to be called once in a process.
CommandLine parseCommandLine (const juce::StringArray& arguments)
{
    CommandLine result;
    auto& options = result.options;
    options.cache = defaultCacheFile();
    // The scanner beside this program: vst3scan-folders is built and installed beside it.
    options.scanner = vst3scan::findScanner();
    options.jobs = usableCpuCount();

    // Returns a copy of the result. Its options may be half filled in, so the caller must look at
    // the action before using them.
    const auto fail = [&result] (const juce::String& message) {
        result.action = CommandLine::Action::usageError;
        result.error = message;
        return result;
    };

    ArgumentVector argv (arguments);
    // Keeps getopt_long from printing messages of its own; the error goes back in the result for
    // the caller to print.
    opterr = 0;
    const char* scanOnly = nullptr; // the first option given that only a scan uses

    // The leading ':' in the letters makes a missing value come back as ':' instead of '?', which
    // is how the two errors below are told apart.
    for (int c; (c = getopt_long (argv.count(), argv.data(), ":o:j:t:qhV", longOptions, nullptr)) != -1;)
    {
        if (c == 'h' || c == 'V')
        {
            result.action = c == 'h' ? CommandLine::Action::help : CommandLine::Action::version;
            return result;
        }

        if (c == ':')
            return fail ("option '" + optionAsWritten (argv, c) + "' needs a value");

        if (c == '?')
            return fail (isValueNotTaken (c) ? "option '" + optionAsWritten (argv, c) + "' takes no value"
                                             : "unknown option '" + optionAsWritten (argv, c) + "'");

        // optarg is null for an option without a value, which is passed on as empty text.
        if (const auto taken = takeOption (c, juce::String::fromUTF8 (optarg != nullptr ? optarg : ""), options); ! taken)
            return fail (taken.reason());

        if (scanOnly == nullptr)
            scanOnly = scanOnlyOption (c);
    }

    // Checked only after the loop, since --failed may come last: "-j 4 --failed" is refused just
    // as "--failed -j 4" is.
    if (options.failedOnly && scanOnly != nullptr)
        return fail ("option '" + juce::String (scanOnly) + "' does nothing with --failed");

    // What is left from optind on are the operands, including anything after "--", even if it
    // starts with a dash. With none, the list stays empty and searchRootsOf takes the standard
    // folders.
    for (auto i = optind; i < argv.count(); ++i)
        options.operands.add (argv[i]);

    return result;
}

juce::String usageText()
{
    return "Usage: vst3scan-folders [OPTION]... [FOLDER|MODULE]...\n"
           "Try 'vst3scan-folders --help' for more information.\n";
}

// Only the cache's default is worked out here. The other defaults, the option names and the exit
// statuses are plain text, to be changed together with the code they describe.
juce::String helpText()
{
    // Laid out as it prints: a formatter would indent every line after the cache's default anew.
    // clang-format off
    return "Usage: vst3scan-folders [OPTION]... [FOLDER|MODULE]...\n"
           "Scans every VST3 module in the FOLDERs and each MODULE named (by default the standard\n"
           "VST3 folders), one vst3scan process per module, and writes the plug-in list JUCE hosts\n"
           "load (KnownPluginList::recreateFromXml). Modules unchanged since they were last scanned\n"
           "are taken from the cache, one store for every run; modules that crash or hang are listed\n"
           "as BLACKLISTED. A FOLDER or MODULE that is missing or cannot be read stops the run first.\n"
           "\n"
           "  -o, --output FILE    write the list to FILE (atomically); '-' or none: standard output\n"
           "      --format FORMAT  list (JUCE's plug-in list, the default) or json (each module's outcome\n"
           "                       and plug-ins, as share/vst3scan/vst3scan-folders.schema.json describes)\n"
           "      --cache FILE     what earlier runs learned (default: "
               + defaultCacheFile().getFullPathName() + ")\n"
           "      --scanner PATH   the one-module scanner (default: vst3scan beside this program)\n"
           "  -j, --jobs N         scanners running at once (default: the number of CPUs)\n"
           "  -t, --timeout SECONDS  time limit for each module, 0 for none (default: 30)\n"
           "      --retry          scan again modules that crashed, timed out or failed to load\n"
           "      --rescan         scan every module again, whatever the cache says\n"
           "      --failed         only show the modules the cache remembers as failed, scan nothing\n"
           "      --allow-empty    replace the list even when no module is found and the list holds some\n"
           "      --progress FORMAT  on standard error: text (the default) or json (one object a line)\n"
           "  -q, --quiet          no progress and no summary on standard error\n"
           "  -h, --help           show this help and exit\n"
           "  -V, --version        show the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0  the list was written and no module failed (--failed: none is remembered as failed)\n"
           "  1  usage error, a FOLDER or MODULE missing or unreadable, scanner missing, another run\n"
           "     holds the cache, the cache cannot be locked, cache or list unreadable, the list and the\n"
           "     cache one file, no VST3 module found where the list holds some\n"
           "  2  the list was written, but some modules failed (in this run or an earlier one);\n"
           "     --failed: some are remembered as failed\n"
           "  3  the list or the cache could not be written: the list is left as it was, and the cache\n"
           "     holds at least what it held before; a list that cannot be written is found before any\n"
           "     module is scanned\n"
           "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM: the cache is saved, the list left as\n"
           "     it was\n";
    // clang-format on
}
