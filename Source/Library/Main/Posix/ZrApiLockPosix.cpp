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

} // namespace

void EnterApiLock()
{
    const int self = PlatformThreadId();
    pthread_mutex_lock(&Guard);
    if (Depth > 0 && Owner == self) {
        ++Depth;
        pthread_mutex_unlock(&Guard);
        return;
    }
    const unsigned long ticket = NextTicket++;
    while (ticket != ServingTicket) pthread_cond_wait(&Turn, &Guard);
    Owner = self;
    Depth = 1;
    pthread_mutex_unlock(&Guard);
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

// The host lock holds no system objects that need freeing.
void DestroyApiLock() {}

} // namespace Zorvik
