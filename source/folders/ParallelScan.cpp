// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParallelScan.h"
#include "System.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

vst3scan::Expected<> scanInParallel (const juce::File& scanner, const juce::StringArray& modules,
                                     const std::vector<std::chrono::milliseconds>& timeLimits, int jobs,
                                     const std::function<void (ScanResult&&)>& finished,
                                     const std::function<bool (const std::vector<RunningScan>&)>& waiting)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ScanResult> results;
    std::map<int, RunningScan> running;
    vst3scan::Expected<> started;
    std::atomic<bool> abandon { false };
    std::atomic<int> next { 0 };
    int workersLeft = juce::jmin (jobs, modules.size());

    const auto shouldStop = [&] { return abandon.load() || stopStatus() != 0; };

    const auto work = [&] {
        for (int index; ! shouldStop() && (index = next++) < modules.size();)
        {
            {
                const std::lock_guard lock (mutex);
                running[index] = { modules[index], std::chrono::steady_clock::now() };
            }

            auto scan = vst3scan::scanModule (scanner, modules[index], timeLimits[(size_t) index], shouldStop);

            const std::lock_guard lock (mutex);
            running.erase (index);

            if (! scan)
            {
                if (started)
                    started = vst3scan::Failure { scan.reason() };

                abandon = true;
            }
            else
            {
                results.push_back ({ index, std::move (*scan) });
            }

            changed.notify_one();
        }

        const std::lock_guard lock (mutex);
        --workersLeft;
        changed.notify_one();
    };

    std::vector<std::thread> workers;

    for (int i = workersLeft; --i >= 0;)
        workers.emplace_back (work);

    std::unique_lock lock (mutex);

    while (workersLeft > 0 || ! results.empty())
    {
        changed.wait_for (lock, std::chrono::milliseconds (200), [&] { return workersLeft == 0 || ! results.empty(); });

        while (! results.empty())
        {
            auto result = std::move (results.front());
            results.pop_front();
            lock.unlock();
            finished (std::move (result));
            lock.lock();
        }

        if (workersLeft == 0)
            continue;

        std::vector<RunningScan> now;

        for (auto& [index, scan] : running)
            now.push_back (scan);

        lock.unlock();

        if (! waiting (now))
            abandon = true;

        lock.lock();
    }

    lock.unlock();

    for (auto& worker : workers)
        worker.join();

    return started;
}
