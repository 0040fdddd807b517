// The global API lock's promises, checked against each binding's lock (host
// and Wine): re-entrant on one thread, and handed to waiters in the order
// they arrived.
#ifndef ZORVIK_TEST_API_LOCK_CASES_H
#define ZORVIK_TEST_API_LOCK_CASES_H

#include "ZrApiLock.h"
#include "ZrPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ZorvikTest {

inline void ExpectApiLockReentrant()
{
    Zorvik::EnterApiLock();
    Zorvik::EnterApiLock();
    std::atomic<int> entered{0};
    std::thread other([&] {
        Zorvik::EnterApiLock();
        entered = 1;
        Zorvik::LeaveApiLock();
    });
    Zorvik::LeaveApiLock();
    Zorvik::PlatformSleep(50);
    EXPECT_EQ(entered.load(), 0) << "the lock was free while still held once";
    Zorvik::LeaveApiLock();
    other.join();
    EXPECT_EQ(entered.load(), 1);
    Zorvik::DestroyApiLock();
}

inline void ExpectApiLockServesInArrivalOrder()
{
    Zorvik::EnterApiLock();
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&order, i] {
            Zorvik::EnterApiLock();
            order.push_back(i);
            Zorvik::LeaveApiLock();
        });
        Zorvik::PlatformSleep(40); // each thread queues before the next one starts
    }
    Zorvik::LeaveApiLock();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    Zorvik::DestroyApiLock();
}

// The end destroys the lock while threads wait in it: they are sent away with
// -1 instead of waiting on freed events; a later use makes a new lock.
inline void ExpectApiLockSendsWaitersAwayWhenDestroyed()
{
    ASSERT_EQ(Zorvik::EnterApiLock(), 0); // held, as the end holds it
    enum { WAITERS = 3 };
    std::atomic<int> results[WAITERS];
    std::atomic<int> returned{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < WAITERS; ++i) {
        results[i] = -2;
        threads.emplace_back([&results, &returned, i] {
            const int result = Zorvik::EnterApiLock();
            if (result == 0) Zorvik::LeaveApiLock();
            results[i] = result;
            ++returned;
        });
    }
    Zorvik::PlatformSleep(100); // every thread queues
    Zorvik::DestroyApiLock();
    for (int i = 0; i < 500 && returned < WAITERS; ++i) Zorvik::PlatformSleep(10);
    ASSERT_EQ(returned.load(), WAITERS) << "waiters still held after the lock was destroyed";
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < WAITERS; ++i) EXPECT_EQ(results[i].load(), -1) << "waiter " << i;
    ASSERT_EQ(Zorvik::EnterApiLock(), 0);
    Zorvik::LeaveApiLock();
    Zorvik::DestroyApiLock();
}

} // namespace ZorvikTest

#endif
