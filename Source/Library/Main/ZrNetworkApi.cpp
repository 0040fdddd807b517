// ZrNetworkApi: the program's network calls: connecting, listening, taking
// accepted connections, reading and queueing whole messages, closing.
// Depends on ZrNetwork (record, lock, socket layer, framing) and ZrLog.
// Limits: IPv4 dotted addresses only; one listening port at a time.
#include "ZrNetwork.h"

#include "ZrHandleOrigin.h"
#include "ZrLog.h"

#include <Zorvik.h>

#include <stdlib.h>

namespace Zorvik {

// ---- Internal ---------------------------------------------------------------

// Every call that takes a handle checks it here first.
static NetworkData* LiveRecord(int handle)
{
    NetworkData* record = GetNetworkData(handle);
    // A listener is refused as well, since its socket only accepts and carries no messages. A
    // failed handle still passes, so callers that must not use one test failed themselves.
    if (record == nullptr || !record->valid || record->listening) return nullptr;
    return record;
}

// "a.b.c.d" with each part 0-255. 0 or -1.
static int ParseDottedAddress(const char* text, unsigned char address[4])
{
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        // strtol would also take leading blanks and a sign, so each part has to begin with a digit
        // here.
        if (*p < '0' || *p > '9') return -1;
        char* stop;
        const long part = strtol(p, &stop, 10);
        // The digit count is limited along with the value: "256" fails by value, "0001" by its
        // four digits.
        if (part > 255 || stop - p > 3) return -1;
        address[i] = static_cast<unsigned char>(part);
        p = stop;
        // The dot is required and skipped after the first three parts only, so "1.2.3.4." stops at
        // its last dot and fails the end check below.
        if (i < 3 && *p++ != '.') return -1;
    }
    return *p == '\0' ? 0 : -1;
}

// Only begins a connection, and expects the caller to hold the network lock. The handle is
// returned with connecting set; ConnectNotified later turns that into connected or failed.
static int OpenConnection(const unsigned char address[4], int port)
{
    if (port < 0 || port > 65535) {
        WriteLogF("ポート番号 %d は使えません", port);
        return -1;
    }
    const int handle = CreateHandle(HTYPE_NETWORK, -1);
    if (handle == -1) return -1;
    NetworkData* record = GetNetworkData(handle);
    // Both settings are copied into the record, so changing them later leaves this handle as it
    // is.
    record->framed = NetworkState.framingSetting == 0;
    record->autoRelease = NetworkState.autoReleaseSetting == 0;
    record->connecting = 1;
    record->handedOut = 1;
    for (int i = 0; i < 4; ++i) record->peer.ipv4[i] = address[i];
    record->peer.port = static_cast<uint16_t>(port);
    record->socket = NetworkFuncs()->Connect(address, port);
    if (record->socket == NET_INVALID_SOCKET) {
        WriteNetworkLog("接続の開始に失敗しました");
        DeleteHandle(handle);
        return -1;
    }
    // Set only once the socket exists: until then FindBySocket and LiveRecord pass over the
    // record.
    record->valid = 1;
    return handle;
}

static int ReadyRecord(int handle, NetworkData** record)
{
    // StartNetwork returns 0 at once when already started, so this costs little on later calls.
    if (StartNetwork() == -1) return -1;
    *record = LiveRecord(handle);
    return *record != nullptr ? 0 : -1;
}

// A byte count setting of 0 to maximum; outside, the log line and -1.
static int SetByteCount(int* setting, int bytes, int maximum, const char* refusedFormat)
{
    // Both ends are allowed. For the receive limit 0 selects the default; for the maximum message
    // size it lets only empty messages in.
    if (bytes < 0 || bytes > maximum) {
        WriteLogF(refusedFormat, bytes);
        return -1;
    }
    *setting = bytes;
    return 0;
}

// ---- Public calls -------------------------------------------------------------

int ConnectNetWork(const char* hostName, int port)
{
    HandleOriginScope origin("ConnectNetWork", "%s:%d", hostName != nullptr ? hostName : "", port);
    if (hostName == nullptr || StartNetwork() == -1) return -1;
    unsigned char address[4];
    // Text that is not a dotted address goes to the resolver, and the lookup is finished before
    // the network lock is taken.
    if (ParseDottedAddress(hostName, address) == -1 && NetworkFuncs()->ResolveHost(hostName, address) == -1) {
        WriteNetworkLog("ホスト名からアドレスを得られませんでした");
        return -1;
    }
    ZR_ENTER_LOCK(NetworkLock());
    const int handle = OpenConnection(address, port);
    ZR_LEAVE_LOCK(NetworkLock());
    return handle;
}

int ConnectNetWorkToAddress(NETWORK_ADDRESS address, int port)
{
    HandleOriginScope origin("ConnectNetWorkToAddress", "port %d", port);
    if (StartNetwork() == -1) return -1;
    ZR_ENTER_LOCK(NetworkLock());
    const int handle = OpenConnection(address.part, port);
    ZR_LEAVE_LOCK(NetworkLock());
    return handle;
}

int ListenNetWork(int port, const char* address)
{
    HandleOriginScope origin("ListenNetWork", "%s:%d", address != nullptr ? address : "127.0.0.1", port);
    if (StartNetwork() == -1) return -1;
    // Without an address the listener is bound to loopback, so only programs on the same machine
    // can connect.
    unsigned char bindAddress[4] = {127, 0, 0, 1};
    if (address != nullptr && ParseDottedAddress(address, bindAddress) == -1) {
        WriteLogF("接続を待つアドレス %s は IPv4 のアドレスではありません", address);
        return -1;
    }
    if (port < 0 || port > 65535) {
        WriteLogF("ポート番号 %d は使えません", port);
        return -1;
    }
    ZR_ENTER_LOCK(NetworkLock());
    // The stored handle is looked up rather than compared with -1, so a number whose record is
    // gone does not block a new listener.
    if (GetNetworkData(NetworkState.listenHandle) != nullptr) {
        ZR_LEAVE_LOCK(NetworkLock());
        WriteLog("既に接続を待っています\n");
        return -1;
    }
    const int handle = CreateHandle(HTYPE_NETWORK, -1);
    int result = -1;
    if (handle != -1) {
        NetworkData* record = GetNetworkData(handle);
        // Keeps the listener out of LiveRecord, and with it out of the message calls and
        // CloseNetWork; StopListenNetWork is the way to end it.
        record->listening = 1;
        record->socket = NetworkFuncs()->Listen(bindAddress, port);
        if (record->socket == NET_INVALID_SOCKET) {
            WriteNetworkLog("接続待ちの開始に失敗しました");
            DeleteHandle(handle);
        } else {
            record->valid = 1;
            // AcceptNetWork finds the listening socket through this handle.
            NetworkState.listenHandle = handle;
            result = 0;
        }
    }
    ZR_LEAVE_LOCK(NetworkLock());
    return result;
}

int GetListenNetWorkPort()
{
    if (!NetworkState.started) return -1;
    NetworkData* listener = GetNetworkData(NetworkState.listenHandle);
    // The socket is asked instead of a remembered number, because listening on port 0 leaves the
    // choice of port to the system.
    return listener != nullptr ? NetworkFuncs()->LocalPort(listener->socket) : -1;
}

int StopListenNetWork()
{
    if (!NetworkState.started || GetNetworkData(NetworkState.listenHandle) == nullptr) return -1;
    // Connections accepted earlier have handles and sockets of their own and stay open.
    DeleteHandle(NetworkState.listenHandle);
    NetworkState.listenHandle = -1;
    return 0;
}

int TakeAcceptedNetWork()
{
    if (!NetworkState.started) return -1;
    ZR_ENTER_LOCK(NetworkLock());
    // The list holds the newest first; the oldest waiting one is taken.
    HandleTable* table = GetHandleTable(HTYPE_NETWORK);
    int handle = -1;
    for (HandleListNode* node = table->listTail.previous; node != &table->listHead; node = node->previous) {
        NetworkData* record = static_cast<NetworkData*>(node->data);
        // connected is not tested, so a connection whose peer has already closed can still be
        // taken and the messages it left can be read.
        if (record->valid && record->accepted && !record->handedOut) {
            record->handedOut = 1;
            handle = record->header.handle;
            break;
        }
    }
    ZR_LEAVE_LOCK(NetworkLock());
    return handle;
}

int IsNetWorkConnected(int handle)
{
    NetworkData* record = LiveRecord(handle);
    // A failed handle answers like an unknown one. 0 means still connecting or closed by the peer,
    // and whole messages may wait even then.
    if (record == nullptr || record->failed) return -1;
    return record->connected;
}

// The length of the oldest whole message, or -1 when none waits.
static int NextMessageLength(const NetworkData* record)
{
    const RingBuffer& lengths = record->receiveLengths;
    if (lengths.size < 4) return -1;
    uint32_t length = 0;
    int at = lengths.start;
    for (int i = 0; i < 4; ++i, ++at) {
        // An entry may wrap round the end of the storage: with capacity 1002 and start 1000 its
        // bytes lie at 1000, 1001, 0 and 1.
        if (at >= lengths.capacity) at -= lengths.capacity;
        length |= static_cast<uint32_t>(lengths.data[at]) << (8 * i);
    }
    // The cast keeps the value, because the receive path refuses lengths above the maximum message
    // size, itself at most 512 MiB.
    return static_cast<int>(length);
}

int GetNetWorkMessageLength(int handle)
{
    NetworkData* record = LiveRecord(handle);
    // 0 is an empty message that waits to be read, -1 that there is none.
    return record != nullptr ? NextMessageLength(record) : -1;
}

int GetNetWorkDataLength(int handle)
{
    NetworkData* record = LiveRecord(handle);
    // Counts whole messages only; bytes of one still arriving are in the receive queue but not in
    // this sum.
    return record != nullptr ? record->receivedTotal : -1;
}

int ReadNetWorkMessage(int handle, void* buffer, int bufferSize)
{
    NetworkData* record = LiveRecord(handle);
    const int length = record != nullptr ? NextMessageLength(record) : -1;
    if (length < 0) return -1;
    // The message stays queued, so the caller can try again with a larger buffer. A null buffer is
    // refused even for an empty message.
    if (length > bufferSize || buffer == nullptr) {
        WriteLogF("受信したメッセージ( %d byte )がバッファ( %d byte )に入りません", length, bufferSize);
        return -1;
    }
    ZR_ENTER_LOCK(NetworkLock());
    // The length and its bytes must leave together, or every later length would be paired with the
    // wrong bytes.
    RingBufferDiscard(&record->receiveLengths, 4);
    RingBufferGet(&record->receiveQueue, buffer, length, 0);
    record->receivedTotal -= length;
    // Reading the last message of a closed connection can make the handle ready, and the next
    // releasing pump may then delete it.
    UpdateCloseReady(record);
    ZR_LEAVE_LOCK(NetworkLock());
    return length;
}

// Only queues: the pump or a write notification does the sending, so messages can be queued while
// the connection is still being made.
int QueueNetWorkMessage(int handle, const void* data, int size)
{
    NetworkData* record;
    // A connection the peer closed takes nothing more.
    if (ReadyRecord(handle, &record) == -1 || record->failed || record->peerEnded) return -1;
    // An empty message is valid, even with null data, and travels as a bare length of 0.
    if (size < 0 || (size > 0 && data == nullptr)) return -1;
    ZR_ENTER_LOCK(NetworkLock());
    // Room for both first, so a failure never leaves half a message queued;
    // it fails this call only, and the messages queued before still go out.
    if (RingBufferTryReserve(&record->sendLengths, 4) == -1 || RingBufferTryReserve(&record->sendQueue, size) == -1) {
        WriteLogF("送信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)", size);
        ZR_LEAVE_LOCK(NetworkLock());
        return -1;
    }
    // Lowest byte first, as on the wire: a size of 300 becomes 44, 1, 0, 0.
    const unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    RingBufferAppendReserved(&record->sendLengths, length, 4);
    RingBufferAppendReserved(&record->sendQueue, data, size);
    // Noted now, since a send may drain the queue before the pump measures it.
    NoteQueueUse(record);
    ZR_LEAVE_LOCK(NetworkLock());
    return 0;
}

int GetNetWorkSendQueueLength(int handle)
{
    NetworkData* record = LiveRecord(handle);
    // Message bytes the socket has not taken yet, without their 4-byte lengths.
    return record != nullptr ? record->sendQueue.size : -1;
}

int CloseNetWork(int handle)
{
    NetworkData* record;
    if (ReadyRecord(handle, &record) == -1) return -1;
    // The lengths count too, so queued empty messages alone also cause a send. What the socket
    // does not take here is dropped when the handle's queues are released.
    if (record->connected && !record->failed && record->sendLengths.size + record->sendQueue.size > 0)
        SendSocket(handle);
    return DeleteHandle(handle);
}

int SetNetWorkMaxMessageSize(int bytes)
{
    // The receive path reads the maximum for each length it decodes, so a change also reaches
    // connections already open.
    return SetByteCount(&NetworkState.maxMessageSize, bytes, NETWORK_MAX_MESSAGE_LIMIT,
                        "最大メッセージサイズ %d byte は設定できません");
}

int GetNetWorkMaxMessageSize() { return NetworkMaxMessageSize(); }

int SetNetWorkReceiveLimit(int bytes)
{
    return SetByteCount(&NetworkState.receiveLimit, bytes, NETWORK_RECEIVE_LIMIT_MAX,
                        "受信データの上限 %d byte は設定できません");
}

// Gives the limit in force, not the raw setting: with 0 set and a 16 MiB maximum message it is 64
// MiB, while a 512 MiB maximum is capped at 1 GiB.
int GetNetWorkReceiveLimit() { return NetworkReceiveLimit(); }

} // namespace Zorvik
