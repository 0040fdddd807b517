// ZrASyncLoad: the asynchronous loader. Load jobs, each one block holding its
// routine and packed parameters, wait in a table of 32768 slots; a fixed pool
// of 32 worker threads at the lowest priority takes them oldest first, at most
// (logical processors - 1, at least 1) awake at once. Work that belongs to the
// main thread goes back to it as a request; the worker sleeps until the main
// thread has served it in ProcessAsyncMain (called by the message pump and by
// handle deletion through the hooks installed in ZrHandle).
// Depends on ZrLock, ZrMemory, ZrLog, ZrHandle (hooks), ZrLibrary (clock and
// fatal exit) and ZrThreadPlatform (threads that suspend themselves).
// Limits: 32768 live jobs and 32768 queued requests (more end the process);
// a packed block or text holds at most 65533 bytes.
#ifndef ZR_ASYNC_LOAD_H
#define ZR_ASYNC_LOAD_H

namespace Zorvik {

enum {
    ASYNC_LOAD_MAX_JOBS = 32768,
    ASYNC_LOAD_MAX_REQUESTS = 32768,
    ASYNC_LOAD_WORKER_COUNT = 32,
    ASYNC_PARAM_MAX_BYTES = 65535 - 2 // a packed length is 16 bits and counts itself
};

struct ASYNC_LOAD;
typedef void (*AsyncLoadRoutine)(ASYNC_LOAD* job);

// One job; the packed parameters follow the four fields.
struct ASYNC_LOAD {
    int index;    // slot in the job table
    int running;  // 1 once a worker has taken it
    int queuedAt; // millisecond count when it was queued
    AsyncLoadRoutine routine;
    unsigned char parameters[4];
};

struct ASYNC_REQUEST;
typedef void* (*AsyncRequestRoutine)(ASYNC_REQUEST* request);

// A main-thread request. The requester may embed it at the start of its own
// record or point data at what the routine needs.
struct ASYNC_REQUEST {
    int workerNumber;
    void* result; // null until served
    AsyncRequestRoutine routine;
    void* data;
};

// Window start: create the lock, remember the main thread and install the
// handle manager's hooks. -1 when done already.
int InitAsyncLock(int mainThreadId);
// Creates the 32 workers, each suspended. 0, or -1 when a thread cannot be
// created (those made so far are stopped by StopAsyncWorkers).
int StartAsyncWorkers(int processorCount);
// Lets every worker finish its job and end. Jobs nobody took stay queued
// until DeleteAsyncLock. On a thread other than the main thread (the fatal
// exit) it only asks the workers to stop and returns -1.
int StopAsyncWorkers();
// Frees jobs still queued, removes the hooks and deletes the lock. -1 while
// workers still run.
int DeleteAsyncLock();

// A job block of parameterSize bytes of packed parameters, or null (logged).
ASYNC_LOAD* AllocAsyncLoad(int parameterSize);
// Queues the job (its routine set, its parameters written) and returns its
// slot, or -1 when the loader is not started: the job then stays the
// caller's to free. A worker may run and free the job before this returns,
// so callers tie it to their handle with the result, never job->index.
int AddAsyncLoad(ASYNC_LOAD* job);
// 0 removed and freed, -1 no such job, -2 the job is running. A running job
// is refused whatever onlyIfNotRunning says: its worker frees it when done.
int RemoveAsyncLoad(int index, int onlyIfNotRunning);

// From a worker only: hands the request to the main thread and sleeps until
// it is served; returns its result.
void* RequestMainThread(ASYNC_REQUEST* request);
// From a worker only: deletes a handle on the main thread (a queued load that failed).
void DeleteHandleOnMainThread(int handle);
// The main thread's step: serves requests for about 2 ms and wakes workers.
// 0, or -1 on another thread or before the start.
int ProcessAsyncMain();

int GetAsyncLoadCount();
// The loader's own test: the thread given to InitAsyncLock.
int IsAsyncMainThread();

// Packing: each call takes the job (null while measuring) and the running
// offset, which it advances. 0, or -1 when a block or text is too long.
int AddAsyncParamInt(ASYNC_LOAD* job, int* offset, int value);
int AddAsyncParamBlock(ASYNC_LOAD* job, int* offset, const void* block, int size);
int AddAsyncParamText(ASYNC_LOAD* job, int* offset, const char* text);
// Reading in the order written, from offset 0.
int GetAsyncParamInt(const ASYNC_LOAD* job, int* offset);
// The block's bytes inside the job; its size into *size when size is not null.
const void* GetAsyncParamBlock(const ASYNC_LOAD* job, int* offset, int* size);
// Null when the text was packed as null.
const char* GetAsyncParamText(const ASYNC_LOAD* job, int* offset);

} // namespace Zorvik

#endif
