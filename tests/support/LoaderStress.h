// The asynchronous loader under stress, for the host and the Wine tests:
// jobs queued for handles while the main thread deletes a third of the
// handles at random, then half of the rest in shuffled order. Every job
// checks its record before and after it works, every fifth asks the main
// thread, every seventh sleeps. No job may run twice or on a deleted record.
#ifndef ZORVIK_TEST_LOADER_STRESS_H
#define ZORVIK_TEST_LOADER_STRESS_H

#include "ZrHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

namespace ZorvikTest {

struct LoaderStressCounts {
    explicit LoaderStressCounts(int jobs) : runs(static_cast<size_t>(jobs)) {}
    std::vector<std::atomic<int>> runs;
    std::atomic<int> onDeadRecord{0};
    std::atomic<int> requests{0};
};

// The work of job number for handle. askMainThread() returns true when the
// main thread served the request as it must; nap() sleeps a little.
template <class Ask, class Nap>
void RunStressJob(LoaderStressCounts& counts, int number, int handle, Ask askMainThread, Nap nap)
{
    ++counts.runs[static_cast<size_t>(number)];
    if (Zorvik::GetHandleRecord(handle) == nullptr) ++counts.onDeadRecord;
    if (number % 5 == 0) {
        if (!askMainThread()) ++counts.onDeadRecord;
        ++counts.requests;
    }
    if (number % 7 == 0) nap();
    if (Zorvik::GetHandleRecord(handle) == nullptr) ++counts.onDeadRecord;
}

// queueJob(number, handle) queues job number for a new handle of type (a
// negative result fails); pump() serves the main thread, every pumpEvery-th
// deletion of the second round.
template <class QueueJob, class Pump>
void QueueWithRandomDeletions(int type, int jobs, unsigned seed, QueueJob queueJob, Pump pump, int pumpEvery)
{
    std::vector<int> handles;
    std::mt19937 random(seed);
    for (int i = 0; i < jobs; ++i) {
        const int handle = Zorvik::CreateHandle(type, -1);
        ASSERT_GE(handle, 0);
        ASSERT_GE(queueJob(i, handle), 0);
        handles.push_back(handle);
        if (random() % 3 == 0) {
            const size_t pick = random() % handles.size();
            EXPECT_EQ(Zorvik::DeleteHandle(handles[pick]), 0);
            handles[pick] = handles.back();
            handles.pop_back();
        }
        if (i % 16 == 0) pump();
    }
    std::shuffle(handles.begin(), handles.end(), random);
    for (size_t i = 0; i < handles.size(); ++i) {
        if (i % 2 == 0) EXPECT_EQ(Zorvik::DeleteHandle(handles[i]), 0);
        if (i % static_cast<size_t>(pumpEvery) == 0) pump();
    }
}

inline void ExpectEachJobRanAtMostOnce(const LoaderStressCounts& counts)
{
    int ran = 0;
    for (const auto& count : counts.runs) {
        EXPECT_LE(count.load(), 1);
        ran += count.load();
    }
    EXPECT_EQ(counts.onDeadRecord.load(), 0);
    EXPECT_GT(ran, 0);
    EXPECT_GT(counts.requests.load(), 0);
}

} // namespace ZorvikTest

#endif
