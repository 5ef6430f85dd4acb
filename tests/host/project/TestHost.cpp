// SPDX-License-Identifier: GPL-3.0-or-later
// Scans folders the way a JUCE host's plug-in list does (PluginDirectoryScanner on a number of
// ThreadPool jobs, as PluginListComponent::setNumberOfThreadsForScanning makes it) with
// vst3scan::OutOfProcessScanner as the list's custom scanner, and prints what the list holds.
//
// TestHost SCANNER TIME_LIMIT_MS THREADS CANCEL_AFTER_MS FOLDER...   (CANCEL_AFTER_MS 0: never)
//
// Output: one line per type, "TYPE " and its XML on one line, sorted; "BLACKLISTED id" lines;
// "FAILED file" lines; "WHY file: text" for each of those, the custom scanner's reason; and, for a
// cancelled scan, "CANCELLED ms", how long the cancel took.
//
// With VST3SCAN_KEEP_DESCENDANTS=1 in its environment it keeps its descendants in hand, as a host
// whose only children are scanners may.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vst3scan_host/vst3scan_host.h>

namespace
{

struct ScanJob final : juce::ThreadPoolJob
{
    explicit ScanJob (juce::PluginDirectoryScanner& s) : ThreadPoolJob ("scan"), scanner (s) {}

    JobStatus runJob() override
    {
        juce::String name;

        while (! shouldExit() && scanner.scanNextFile (true, name))
        {
        }

        return jobHasFinished;
    }

    juce::PluginDirectoryScanner& scanner;
};

void print (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
}

} // namespace

int main (int argc, char* argv[])
{
    if (argc < 6)
    {
        std::fputs ("usage: TestHost SCANNER TIME_LIMIT_MS THREADS CANCEL_AFTER_MS FOLDER...\n", stderr);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI runtime;

    if (juce::SystemStats::getEnvironmentVariable ("VST3SCAN_KEEP_DESCENDANTS", {}) == "1")
        if (const auto kept = vst3scan::keepDescendantsInHand(); ! kept)
            std::fprintf (stderr, "%s\n", kept.reason().c_str());

    juce::KnownPluginList list;
    auto customScanner = std::make_unique<vst3scan::OutOfProcessScanner> (juce::File (argv[1]),
                                                                          std::chrono::milliseconds (std::atoi (argv[2])));
    const auto& outOfProcess = *customScanner;
    list.setCustomScanner (std::move (customScanner));
    const auto threads = std::atoi (argv[3]);
    const auto cancelAfter = std::atoi (argv[4]);

    juce::FileSearchPath folders;

    for (int i = 5; i < argc; ++i)
        folders.add (juce::File (argv[i]));

    juce::VST3PluginFormat format;
    juce::StringArray failed;

    {
        juce::PluginDirectoryScanner scanner (list, format, folders, true, {}, false);
        juce::ThreadPool pool (threads);

        for (int i = 0; i < threads; ++i)
            pool.addJob (new ScanJob (scanner), true);

        const auto started = juce::Time::getMillisecondCounterHiRes();

        while (pool.getNumJobs() > 0)
        {
            if (cancelAfter > 0 && juce::Time::getMillisecondCounterHiRes() - started >= cancelAfter)
            {
                const auto cancelled = juce::Time::getMillisecondCounterHiRes();
                pool.removeAllJobs (true, 60000);
                print ("CANCELLED " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - cancelled)));
                break;
            }

            juce::Thread::sleep (5);
        }

        failed = scanner.getFailedFiles();
    } // the scanner's end calls the list's scanFinished, and so the custom scanner's

    juce::StringArray types;

    for (const auto& type : list.getTypes())
        types.add ("TYPE " + type.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));

    types.sort (false);
    failed.sort (false);
    auto blacklisted = list.getBlacklistedFiles();
    blacklisted.sort (false);

    for (const auto& line : types)
        print (line);

    for (const auto& id : blacklisted)
        print ("BLACKLISTED " + id);

    for (const auto& file : failed)
        print ("FAILED " + file);

    for (const auto* files : { &blacklisted, &failed })
        for (const auto& file : *files)
            print ("WHY " + file + ": " + outOfProcess.getFailureReason (file));

    return 0;
}
