// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParallelScan.h"
#include "System.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace
{

/** What the scans share, under one lock: the modules not yet taken, the results not yet handed on,
    the scans running, and how many workers are left.
*/
struct Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> returned; // modules a worker could not start a scanner for, to be taken again
    std::deque<ScanResult> results;
    std::map<int, RunningScan> running;
    vst3scan::Expected<> started;
    juce::String lastShortage; // why the last worker that gave up could not start a scanner
    int workersLeft = 0, givenUp = 0;
};

// On the calling thread, until every worker has ended: each result handed to `finished`, the scans
// running to `waiting` (which may ask for them to stop), and a shortage of processes to `warn`.
void handOn (Shared& shared, size_t workerCount, const std::function<void (ScanResult&&)>& finished,
             const std::function<bool (const std::vector<RunningScan>&)>& waiting,
             const std::function<void (const juce::String&)>& warn, std::atomic<bool>& abandon)
{
    std::unique_lock lock (shared.mutex);
    int givenUpSaid = 0;

    while (shared.workersLeft > 0 || ! shared.results.empty())
    {
        shared.changed.wait_for (lock, std::chrono::milliseconds (200),
                                 [&] { return shared.workersLeft == 0 || ! shared.results.empty(); });

        while (! shared.results.empty())
        {
            auto result = std::move (shared.results.front());
            shared.results.pop_front();
            lock.unlock();
            finished (std::move (result));
            lock.lock();
        }

        if (shared.givenUp > givenUpSaid)
        {
            givenUpSaid = shared.givenUp;
            const auto line = "cannot start more scanners (" + shared.lastShortage + "): "
                + juce::String ((int) workerCount - givenUpSaid) + " at once from now on";
            lock.unlock();
            warn (line);
            lock.lock();
        }

        if (shared.workersLeft == 0)
            continue;

        std::vector<RunningScan> now;

        for (auto& [index, scan] : shared.running)
            now.push_back (scan);

        lock.unlock();

        if (! waiting (now))
            abandon = true;

        lock.lock();
    }
}

} // namespace

vst3scan::Expected<> scanInParallel (const juce::File& scanner, const juce::StringArray& modules,
                                     const std::vector<std::chrono::milliseconds>& timeLimits, int jobs,
                                     const std::function<void (ScanResult&)>& prepare,
                                     const std::function<void (ScanResult&&)>& finished,
                                     const std::function<bool (const std::vector<RunningScan>&)>& waiting,
                                     const std::function<void (const juce::String&)>& warn)
{
    Shared shared;
    std::atomic<bool> abandon { false };
    std::atomic<int> next { 0 };

    const auto shouldStop = [&] { return abandon.load() || stopStatus() != 0; };

    const auto take = [&] {
        const std::lock_guard lock (shared.mutex);

        if (! shared.returned.empty())
        {
            const auto index = shared.returned.front();
            shared.returned.pop_front();
            return index;
        }

        return next++;
    };

    // What a worker does with a scanner that could not be started for want of processes or memory:
    // leave its module to the others and end, unless it is the last; the last one tries again for
    // a while, as what the others held is given back when they end. False: the worker ends.
    const auto makeDo = [&] (int index, const vst3scan::Failure& failure) {
        {
            const std::lock_guard lock (shared.mutex);

            if (shared.workersLeft > 1)
            {
                shared.returned.push_back (index);
                shared.lastShortage = failure.reason;
                ++shared.givenUp;
                --shared.workersLeft;
                shared.changed.notify_one();
                return false;
            }

            shared.returned.push_front (index);
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return true;
    };

    const auto work = [&] {
        int shortages = 0; // in a row, while this is the last worker left

        for (int index; ! shouldStop() && (index = take()) < modules.size();)
        {
            {
                const std::lock_guard lock (shared.mutex);
                shared.running[index] = { modules[index], std::chrono::steady_clock::now() };
            }

            auto scan = vst3scan::scanModule (scanner, modules[index], timeLimits[(size_t) index], shouldStop);

            {
                const std::lock_guard lock (shared.mutex);
                shared.running.erase (index);
            }

            if (! scan && scan.failure().transient && ++shortages <= 200)
            {
                if (makeDo (index, scan.failure()))
                    continue;

                return;
            }

            shortages = 0;
            std::optional<ScanResult> result;

            if (scan)
            {
                result = ScanResult { index, std::move (*scan), {} };
                prepare (*result);
            }

            const std::lock_guard lock (shared.mutex);

            if (! result)
            {
                if (shared.started)
                    shared.started = scan.failure();

                abandon = true;
            }
            else
            {
                shared.results.push_back (std::move (*result));
            }

            shared.changed.notify_one();
        }

        const std::lock_guard lock (shared.mutex);
        --shared.workersLeft;
        shared.changed.notify_one();
    };

    std::vector<std::thread> workers;
    shared.workersLeft = juce::jmin (jobs, modules.size());

    try
    {
        for (int i = shared.workersLeft; --i >= 0;)
            workers.emplace_back (work);
    }
    catch (const std::system_error& error)
    {
        const std::lock_guard lock (shared.mutex);
        shared.workersLeft -= juce::jmin (jobs, modules.size()) - (int) workers.size();

        if (workers.empty())
            return vst3scan::Failure ("cannot start a thread: " + juce::String (error.what()));

        warn ("cannot start more threads (" + juce::String (error.what()) + "): " + juce::String ((int) workers.size())
              + " scanners at once");
    }

    // However the loop below ends, no worker is left running (or unjoined) behind it.
    const auto joinAll = [&] {
        for (auto& worker : workers)
            if (worker.joinable())
                worker.join();
    };

    try
    {
        handOn (shared, workers.size(), finished, waiting, warn, abandon);
    }
    catch (...)
    {
        abandon = true;
        joinAll();
        throw;
    }

    joinAll();
    return shared.started;
}
