#include "Options.h"
#include "System.h"

#include <algorithm>
#include <getopt.h>

namespace
{

juce::File defaultCacheFile()
{
   #if JUCE_WINDOWS
    const auto folder = juce::File::getSpecialLocation (juce::File::windowsLocalAppData);
   #else
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    // A relative XDG_CACHE_HOME is to be ignored, as XDG says.
    const auto folder = juce::File::isAbsolutePath (xdg) && xdg.startsWithChar ('/') ? juce::File (xdg)
                                                                                      : juce::File ("~/.cache");
   #endif
    return folder.getChildFile ("vst3scan").getChildFile ("folders-cache.xml");
}

juce::File defaultScanner()
{
   #if JUCE_WINDOWS
    const char* name = "vst3scan.exe";
   #else
    const char* name = "vst3scan";
   #endif
   #if JUCE_LINUX
    // JUCE finds the executable from the name it was started by, which is no path when the shell
    // found it on PATH.
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget();
   #else
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
   #endif
    return self.getSiblingFile (name);
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// A whole number in [low, high], written in plain decimal digits.
std::optional<int> wholeNumber (const juce::String& text, int low, int high)
{
    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return {};

    const auto value = text.getIntValue();

    if (value < low || value > high)
        return {};

    return value;
}

} // namespace

CommandLine parseCommandLine (const juce::StringArray& arguments)
{
    CommandLine result;
    auto& options = result.options;
    options.cache = defaultCacheFile();
    options.scanner = defaultScanner();
    options.jobs = usableCpuCount();

    std::vector<std::string> texts { "vst3scan-folders" };

    for (auto& a : arguments)
        texts.push_back (a.toStdString());

    std::vector<char*> argv;

    for (auto& t : texts)
        argv.push_back (t.data());

    argv.push_back (nullptr);

    enum { retryOption = 256, rescanOption, cacheOption, scannerOption, helpOption, versionOption };

    const option longOptions[] {
        { "output",  required_argument, nullptr, 'o' },
        { "cache",   required_argument, nullptr, cacheOption },
        { "scanner", required_argument, nullptr, scannerOption },
        { "jobs",    required_argument, nullptr, 'j' },
        { "timeout", required_argument, nullptr, 't' },
        { "retry",   no_argument,       nullptr, retryOption },
        { "rescan",  no_argument,       nullptr, rescanOption },
        { "quiet",   no_argument,       nullptr, 'q' },
        { "help",    no_argument,       nullptr, helpOption },
        { "version", no_argument,       nullptr, versionOption },
        { nullptr, 0, nullptr, 0 }
    };

    const auto fail = [&result] (const juce::String& message)
    {
        result.action = CommandLine::Action::usageError;
        result.error = message;
        return result;
    };

    opterr = 0;

    for (;;)
    {
        const auto c = getopt_long ((int) argv.size() - 1, argv.data(), ":o:j:t:q", longOptions, nullptr);

        if (c == -1)
            break;

        const juce::String value (juce::String::fromUTF8 (optarg != nullptr ? optarg : ""));

        // A long option that takes no value written with one ("--quiet=yes"): getopt gives '?' with
        // the option's own value in optopt, which no unknown letter can have.
        const auto valueNotTaken = c == '?' && optopt != 0
            && std::any_of (std::begin (longOptions), std::end (longOptions),
                            [] (const option& o) { return o.name != nullptr && o.has_arg == no_argument && o.val == optopt; });

        // The option as it was written: the argument just read, or the letter inside a group.
        const auto named = [&]
        {
            const auto written = juce::String::fromUTF8 (argv[(size_t) juce::jlimit (1, (int) argv.size() - 2, optind - 1)]);

            if ((written.startsWith ("--") && (c == ':' || optopt == 0 || valueNotTaken)) || optopt <= 0 || optopt > 127)
                return written.upToFirstOccurrenceOf ("=", false, false);

            return "-" + juce::String::charToString ((juce::juce_wchar) optopt);
        };

        switch (c)
        {
            case 'o':           options.output = value == "-" ? juce::String() : value; break;
            case cacheOption:   options.cache = fileFromArgument (value); break;
            case scannerOption: options.scanner = fileFromArgument (value); break;
            case 'q':           options.quiet = true; break;
            case retryOption:   options.retry = true; break;
            case rescanOption:  options.rescan = true; break;
            case helpOption:    result.action = CommandLine::Action::help; return result;
            case versionOption: result.action = CommandLine::Action::version; return result;

            case 'j':
                if (const auto n = wholeNumber (value, 1, 1024))
                    options.jobs = *n;
                else
                    return fail ("invalid number of jobs '" + value + "' (a whole number from 1 to 1024)");
                break;

            case 't':
                if (const auto n = wholeNumber (value, 0, 86400))
                    options.timeout = std::chrono::seconds (*n);
                else
                    return fail ("invalid time limit '" + value + "' (whole seconds from 0 to 86400)");
                break;

            case ':':
                return fail ("option '" + named() + "' needs a value");

            default:
                if (valueNotTaken)
                    return fail ("option '" + named() + "' takes no value");

                return fail ("unknown option '" + named() + "'");
        }
    }

    for (auto i = (size_t) optind; i + 1 < argv.size(); ++i)
        options.folders.add (juce::String::fromUTF8 (argv[i]));

    return result;
}

juce::String usageText()
{
    return "Usage: vst3scan-folders [OPTION]... [FOLDER]...\n"
           "Try 'vst3scan-folders --help' for more information.\n";
}

juce::String helpText()
{
    return "Usage: vst3scan-folders [OPTION]... [FOLDER]...\n"
           "Scans every VST3 module in the FOLDERs (by default the standard VST3 folders), one\n"
           "vst3scan process per module, and writes the plug-in list JUCE hosts load\n"
           "(KnownPluginList::recreateFromXml). Modules unchanged since the last run are taken from\n"
           "the cache; modules that crash or hang are listed as BLACKLISTED.\n"
           "\n"
           "  -o, --output FILE    write the list to FILE (atomically); '-' or none: standard output\n"
           "      --cache FILE     what earlier runs learned (default: "
               + defaultCacheFile().getFullPathName() + ")\n"
           "      --scanner PATH   the one-module scanner (default: vst3scan beside this program)\n"
           "  -j, --jobs N         scanners running at once (default: the number of CPUs)\n"
           "  -t, --timeout SECONDS  time limit for each module, 0 for none (default: 30)\n"
           "      --retry          scan again modules that crashed, timed out or failed to load\n"
           "      --rescan         ignore the cache: scan every module\n"
           "  -q, --quiet          no progress and no summary on standard error\n"
           "      --help           show this help and exit\n"
           "      --version        show the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0  the list was written and no module failed\n"
           "  1  usage error, scanner missing, another run holds the cache, cache or list unreadable\n"
           "  2  the list was written, but some modules failed (in this run or an earlier one)\n"
           "  3  the list or the cache could not be written (the old files are left as they were)\n"
           "  130, 143  stopped by SIGINT or SIGTERM: the cache is saved, the list left as it was\n";
}
