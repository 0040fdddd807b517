// ZrApiLockPosix: the global API lock of the host build. Recursive on one
// thread; waiting threads draw numbered tickets and are served in the order
// of their tickets, so the lock goes in arrival order as on Windows.
#include "../ZrApiLock.h"

#include "../ZrPlatform.h"

#include <pthread.h>

namespace Zorvik {

namespace {

pthread_mutex_t Guard = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t Turn = PTHREAD_COND_INITIALIZER;
unsigned long NextTicket = 0;
unsigned long ServingTicket = 0;
int Owner = -1;
int Depth = 0;
int Waiting = 0;  // threads waiting for their ticket
int Closing = 0;  // waiters leave with -1 while set

} // namespace

int EnterApiLock()
{
    const int self = PlatformThreadId();
    pthread_mutex_lock(&Guard);
    if (Depth > 0 && Owner == self) {
        ++Depth;
        pthread_mutex_unlock(&Guard);
        return 0;
    }
    if (Closing) {
        pthread_mutex_unlock(&Guard);
        return -1;
    }
    const unsigned long ticket = NextTicket++;
    ++Waiting;
    while (ticket != ServingTicket && !Closing) pthread_cond_wait(&Turn, &Guard);
    --Waiting;
    if (Closing) {
        pthread_cond_broadcast(&Turn); // the destroying thread waits for the last one out
        pthread_mutex_unlock(&Guard);
        return -1;
    }
    Owner = self;
    Depth = 1;
    pthread_mutex_unlock(&Guard);
    return 0;
}

void LeaveApiLock()
{
    pthread_mutex_lock(&Guard);
    if (Depth > 0 && --Depth == 0) {
        Owner = -1;
        ++ServingTicket;
        pthread_cond_broadcast(&Turn);
    }
    pthread_mutex_unlock(&Guard);
}

// The host lock holds no system objects: destroying it sends the waiters away
// and starts the tickets again.
void DestroyApiLock()
{
    const int self = PlatformThreadId();
    pthread_mutex_lock(&Guard);
    Closing = 1;
    pthread_cond_broadcast(&Turn);
    while (Waiting > 0) pthread_cond_wait(&Turn, &Guard);
    Closing = 0;
    if (Depth == 0 || Owner == self) {
        Owner = -1;
        Depth = 0;
        NextTicket = ServingTicket = 0;
    } else {
        NextTicket = ServingTicket + 1; // the holder's ticket stays the one served
    }
    pthread_mutex_unlock(&Guard);
}

} // namespace Zorvik
