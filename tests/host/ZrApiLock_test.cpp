// The host binding's API lock keeps the lock's promises.
#include "ApiLockCases.h"

#include <gtest/gtest.h>

TEST(ApiLock, ReentrantOnOneThread) { ZorvikTest::ExpectApiLockReentrant(); }

TEST(ApiLock, WaitersServedInArrivalOrder) { ZorvikTest::ExpectApiLockServesInArrivalOrder(); }

TEST(ApiLock, WaitersAreSentAwayWhenTheLockIsDestroyed) { ZorvikTest::ExpectApiLockSendsWaitersAwayWhenDestroyed(); }
