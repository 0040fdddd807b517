// ZrNetwork: the network handle record, the subsystem's start and end, the
// socket notifications, the accept path and the pump's release of dead
// handles. The framed transfer is in ZrNetworkFraming.cpp, the program's
// calls in ZrNetworkApi.cpp. Depends on ZrHandle, ZrRingBuffer, ZrLog and the
// socket layer (ZrNetworkPlatform.h). Everything runs on the main thread
// under the network lock, the table lock of HTYPE_NETWORK.
#include "ZrNetwork.h"

#include "ZrHandleOrigin.h"
#include "ZrLog.h"

#include <string.h>

namespace Zorvik {

NETWORK_STATE NetworkState = {0, -1, 0, 0, NETWORK_DEFAULT_MAX_MESSAGE, 0, 0, 0, nullptr};

// ---- Internal ---------------------------------------------------------------

static void InitNetworkRecord(HandleHeader* header)
{
    NetworkData* record = reinterpret_cast<NetworkData*>(header);
    // Marks the record as having no socket, so deleting it after a failed connect, listen or
    // accept closes nothing.
    record->socket = NET_INVALID_SOCKET;
    RingBufferInit(&record->receiveQueue);
    RingBufferInit(&record->sendQueue);
    RingBufferInit(&record->receiveLengths);
    RingBufferInit(&record->sendLengths);
}

static int DeleteNetworkRecord(HandleHeader* header)
{
    NetworkData* record = reinterpret_cast<NetworkData*>(header);
    // Set before the socket is closed, so that a notification arriving meanwhile does not start a
    // transfer on a record being torn down.
    record->closing = 1;
    if (record->socket != NET_INVALID_SOCKET) NetworkFuncs()->Close(record->socket);
    record->socket = NET_INVALID_SOCKET;
    record->valid = 0;
    RingBufferRelease(&record->receiveQueue);
    RingBufferRelease(&record->sendQueue);
    RingBufferRelease(&record->receiveLengths);
    RingBufferRelease(&record->sendLengths);
    // However the listener is deleted, the state forgets it here and ListenNetWork can open a new
    // one.
    if (NetworkState.listenHandle == record->header.handle) NetworkState.listenHandle = -1;
    return 0;
}

static NetworkData* FindBySocket(NET_SOCKET socket)
{
    HandleTable* table = GetHandleTable(HTYPE_NETWORK);
    for (HandleListNode* node = table->listHead.next; node != &table->listTail; node = node->next) {
        NetworkData* record = static_cast<NetworkData*>(node->data);
        // A record is found only once valid is set.
        if (record->valid && record->socket == socket) return record;
    }
    return nullptr;
}

static void ConnectNotified(NetworkData* record, int error)
{
    record->connecting = 0;
    if (error == 0) {
        record->connected = 1;
        return;
    }
    WriteLogF("ネットワークログ。%s[%d]", "接続に失敗しました", error);
    // The handle stays readable as failed until a pump with release 1 deletes it.
    record->failed = 1;
}

static void CloseNotified(NetworkData* record)
{
    record->connected = 0;
    record->peerEnded = 1;
    if (!record->framed) record->streamEnded = 1;
    // The close can be reported while bytes still wait in the socket. A
    // receive refused now (one is running, or the receive limit is reached)
    // is remembered, and the handle stays until it was served.
    if (record->framed && !record->failed) RecvSocket(record->header.handle);
    UpdateCloseReady(record);
}

static int ReleaseSelected(NetworkData* record)
{
    if (!record->valid) return 0;
    // A failed record goes whatever its autoRelease says. One that is still connecting, or the
    // listener, has closeReady 0 and therefore stays.
    return record->failed || (!record->connected && record->closeReady && record->autoRelease);
}

static void ReleaseDeadHandles()
{
    HandleTable* table = GetHandleTable(HTYPE_NETWORK);
    HandleListNode* node = table->listHead.next;
    while (node != &table->listTail) {
        // Read before the deletion, which takes the current node out of the list.
        HandleListNode* next = node->next;
        NetworkData* record = static_cast<NetworkData*>(node->data);
        if (ReleaseSelected(record)) DeleteHandle(record->header.handle);
        node = next;
    }
}

// Notifications refused while RecvSocket or SendSocket was running, or
// remembered while closing, are served once nothing runs.
static void ServeRememberedEvents()
{
    HandleTable* table = GetHandleTable(HTYPE_NETWORK);
    for (HandleListNode* node = table->listHead.next; node != &table->listTail; node = node->next) {
        NetworkData* record = static_cast<NetworkData*>(node->data);
        if (record->closing || !record->valid || record->failed) continue;
        if (record->pendingRead && NetworkReceiveAllowance(record) > 0) {
            record->pendingRead = 0;
            RecvSocket(record->header.handle);
        }
        if (record->pendingWrite) {
            record->pendingWrite = 0;
            SendSocket(record->header.handle);
        }
    }
}

// Each connection's budget of received bytes starts again once a pump served it.
static void StartPumpBudgets()
{
    HandleTable* table = GetHandleTable(HTYPE_NETWORK);
    for (HandleListNode* node = table->listHead.next; node != &table->listTail; node = node->next)
        static_cast<NetworkData*>(node->data)->receivedThisPump = 0;
}

// A queue whose storage stayed at least QUEUE_FIT_SLACK times what it held
// over QUEUE_FIT_PUMPS pumps gives the rest back, keeping room for what it
// held plus the headroom a growth would add. A queue in steady use holds its
// storage.
enum { QUEUE_FIT_PUMPS = 32, QUEUE_FIT_SLACK = 4, QUEUE_FIT_KEPT = 64 * 1024 };

static void FitQueue(RingBuffer* queue, int peak)
{
    if (queue->capacity <= QUEUE_FIT_KEPT || static_cast<long long>(peak) * QUEUE_FIT_SLACK > queue->capacity) return;
    const long long kept = peak == 0 ? 0 : static_cast<long long>(peak) + peak / 2 + 1000;
    RingBufferShrink(queue, static_cast<int>(kept));
}

void NoteQueueUse(NetworkData* record)
{
    const RingBuffer* queues[4] = {&record->receiveQueue, &record->receiveLengths, &record->sendQueue, &record->sendLengths};
    for (int i = 0; i < 4; ++i)
        if (queues[i]->size > record->queuePeaks[i]) record->queuePeaks[i] = queues[i]->size;
}

static void FitQueues(NetworkData* record)
{
    RingBuffer* queues[4] = {&record->receiveQueue, &record->receiveLengths, &record->sendQueue, &record->sendLengths};
    NoteQueueUse(record);
    if (++record->pumpsSinceFit < QUEUE_FIT_PUMPS) return;
    for (int i = 0; i < 4; ++i) {
        FitQueue(queues[i], record->queuePeaks[i]);
        record->queuePeaks[i] = queues[i]->size;
    }
    record->pumpsSinceFit = 0;
}

static void FitAllQueues()
{
    HandleTable* table = GetHandleTable(HTYPE_NETWORK);
    for (HandleListNode* node = table->listHead.next; node != &table->listTail; node = node->next)
        FitQueues(static_cast<NetworkData*>(node->data));
}

// Messages queued since the last pump go out together, in as few sends as
// their sizes allow.
static void SendQueuedMessages()
{
    HandleTable* table = GetHandleTable(HTYPE_NETWORK);
    for (HandleListNode* node = table->listHead.next; node != &table->listTail; node = node->next) {
        NetworkData* record = static_cast<NetworkData*>(node->data);
        if (record->closing || !record->valid || record->failed || !record->connected || !record->writable) continue;
        // Work is left if a length is partly sent, a message body is partly sent, or a queued
        // message has not been begun.
        if (record->headerRemaining > 0 || record->sendRemaining > 0 || record->sendLengths.size > 0)
            SendSocket(record->header.handle);
    }
}

// ---- Functions other modules call -------------------------------------------

void SetNetworkSocketFuncs(const NETWORK_SOCKET_FUNCS* funcs) { NetworkState.funcs = funcs; }

const NETWORK_SOCKET_FUNCS* NetworkFuncs()
{
    // The platform's functions are fetched on first use, unless others were installed before.
    if (NetworkState.funcs == nullptr) NetworkState.funcs = GetPlatformNetworkFuncs();
    return NetworkState.funcs;
}

// The lock exists only while the handle type is registered, so callers test started or call
// StartNetwork first.
LOCK_RECORD* NetworkLock() { return &GetHandleTable(HTYPE_NETWORK)->lock; }

int NetworkMaxMessageSize() { return NetworkState.maxMessageSize; }

int NetworkReceiveLimit()
{
    if (NetworkState.receiveLimit > 0) return NetworkState.receiveLimit;
    const long long fromMaximum = static_cast<long long>(NetworkState.maxMessageSize) * NETWORK_DEFAULT_RECEIVE_MESSAGES;
    return fromMaximum < NETWORK_RECEIVE_LIMIT_MAX ? static_cast<int>(fromMaximum) : NETWORK_RECEIVE_LIMIT_MAX;
}

void UpdateCloseReady(NetworkData* record)
{
    record->closeReady = record->peerEnded && record->streamEnded && record->receiveLengths.size == 0;
}

void WriteNetworkLog(const char* text) { WriteLogF("ネットワークログ。%s[%d]", text, NetworkFuncs()->LastError()); }

NetworkData* GetNetworkData(int handle) { return GetHandleRecordOf<NetworkData>(handle, HTYPE_NETWORK); }

int StartNetwork()
{
    // A repeated call costs nothing, which lets the program's calls start the network on demand.
    if (NetworkState.started) return 0;
    WriteLog("ネットワーク関連の初期化... ");
    if (InitHandleType(HTYPE_NETWORK, sizeof(NetworkData), NETWORK_HANDLE_MAX, InitNetworkRecord,
                       DeleteNetworkRecord, "ネットワーク") == -1) {
        WriteLog("ハンドルの登録に失敗しました\n");
        return -1;
    }
    if (NetworkFuncs()->Start() == -1) {
        // Undoes the registration, so a later call can try the whole start again.
        TerminateHandleType(HTYPE_NETWORK);
        return -1;
    }
    NetworkState.listenHandle = -1;
    NetworkState.started = 1;
    WriteLog("完了\n");
    return 0;
}

int EndNetwork()
{
    WriteLog("ネットワーク関連の終了処理を行います \n");
    if (NetworkState.started) {
        TerminateHandleType(HTYPE_NETWORK);
        // Notifications still queued for the closed sockets find no handles
        // (and no lock) now, and are dropped.
        NetworkState.started = 0;
        NetworkFuncs()->End();
    }
    const int maxMessageSize = NetworkState.maxMessageSize;
    const int receiveLimit = NetworkState.receiveLimit;
    const NETWORK_SOCKET_FUNCS* funcs = NetworkState.funcs;
    memset(&NetworkState, 0, sizeof(NetworkState));
    NetworkState.listenHandle = -1;
    NetworkState.maxMessageSize = maxMessageSize;
    NetworkState.receiveLimit = receiveLimit;
    NetworkState.funcs = funcs;
    WriteLog("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

int HandleSocketEvent(void* window, int message, NET_SOCKET socket, uint32_t eventWord)
{
    if (!NetworkState.started) return 0;
    // The word 0x274D0010, for example, splits into event 0x10 and error 0x274D, which is 10061.
    const int event = static_cast<int>(eventWord & 0xFFFF);
    const int error = static_cast<int>(eventWord >> 16);
    ZR_ENTER_LOCK(NetworkLock());
    NetworkData* record = FindBySocket(socket);
    // A notification can still be queued when its handle is deleted, so an unknown socket is
    // logged and answered with 0.
    if (record == nullptr) {
        ZR_LEAVE_LOCK(NetworkLock());
        WriteLog("通信エラー No.1\n");
        return 0;
    }
    int result = 1;
    // Only read and write are remembered; other events for a closing record are dropped.
    if (record->closing) {
        if (event == NET_EVENT_READ) record->pendingRead = 1;
        if (event == NET_EVENT_WRITE) record->pendingWrite = 1;
    } else {
        switch (event) {
        case NET_EVENT_READ: RecvSocket(record->header.handle); break;
        case NET_EVENT_WRITE:
            // From now on the pump may send for this record too; until this event it skips a
            // socket opened by a connect.
            record->writable = 1;
            SendSocket(record->header.handle);
            break;
        case NET_EVENT_ACCEPT: result = AcceptNetWork(); break;
        case NET_EVENT_CONNECT: ConnectNotified(record, error); break;
        case NET_EVENT_CLOSE: CloseNotified(record); break;
        default: break;
        }
    }
    ZR_LEAVE_LOCK(NetworkLock());
    return result;
}

static int FailAccept(int handle, const char* text)
{
    // Logged before the deletion, since closing the socket could replace the last error code that
    // the log line reports.
    WriteNetworkLog(text);
    DeleteHandle(handle);
    return -1;
}

int AcceptNetWork()
{
    // An accepted connection is the listening program's.
    HandleOriginScope origin("ListenNetWork", "accepted");
    if (!NetworkState.started) return -1;
    ZR_ENTER_LOCK(NetworkLock());
    NetworkFuncs()->PumpWindow(1);
    NetworkData* listener = GetNetworkData(NetworkState.listenHandle);
    if (listener == nullptr || !listener->valid) {
        ZR_LEAVE_LOCK(NetworkLock());
        return -1;
    }
    const int handle = CreateHandle(HTYPE_NETWORK, -1);
    if (handle == -1) {
        ZR_LEAVE_LOCK(NetworkLock());
        WriteLog("accept 用のハンドル作成に失敗しました \n");
        return -1;
    }
    NetworkData* record = GetNetworkData(handle);
    record->closing = 0;
    record->ipv6 = listener->ipv6;
    record->failed = 0;
    record->valid = 1;
    record->connecting = 0;
    record->accepted = 1;
    record->closeReady = 0;
    record->handedOut = 0;
    record->writable = 1;
    record->framed = NetworkState.framingSetting == 0;
    record->autoRelease = NetworkState.autoReleaseSetting == 0;
    // The queues stay empty (no storage) until bytes arrive or are queued.

    record->socket = NetworkFuncs()->Accept(listener->socket, record->ipv6, &record->peer);
    int result;
    if (record->socket == NET_INVALID_SOCKET) {
        result = FailAccept(handle, "acceptに失敗しました");
    } else if (NetworkFuncs()->SelectEvents(record->socket, NETWORK_ACCEPTED_EVENTS) == -1) {
        result = FailAccept(handle, "WSAAsyncSelectのエラー in AcceptNetWork");
    } else {
        record->connected = 1;
        result = 1;
    }
    ZR_LEAVE_LOCK(NetworkLock());
    return result;
}

int PumpNetworkMessages(int release)
{
    if (!NetworkState.started) return 0;
    ZR_ENTER_LOCK(NetworkLock());
    if (release == 1) ReleaseDeadHandles();
    NetworkFuncs()->PumpWindow(0);
    if (NetworkState.inRecv == 0 && NetworkState.inSend == 0) {
        ServeRememberedEvents();
        SendQueuedMessages();
        FitAllQueues();
        // The budget counts from here to the end of the next pump, so the
        // notifications the program's message loop dispatches count too.
        StartPumpBudgets();
    }
    ZR_LEAVE_LOCK(NetworkLock());
    return 0;
}

} // namespace Zorvik
