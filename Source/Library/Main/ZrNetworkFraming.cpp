// ZrNetworkFraming: the length-framed receive and send paths of network
// handles. A message on the wire is its length as a 32-bit little-endian
// integer, then that many bytes. Receiving reads what the socket holds in
// large pieces and cuts it into messages: the bytes go to the receive queue
// (the rest of a long message straight from the socket), the length of each
// whole message beside it. A connection takes at most its budget between two
// pumps and stops at its receive limit; the bytes it leaves wait in the
// socket, and the pump reads on once there is room. Sending puts as many queued
// messages (length, then bytes) as fit into one send and, when the socket
// takes only part, resumes where it stopped: inside a length as inside the
// bytes. Depends on ZrNetwork (record, lock, socket layer), ZrRingBuffer and
// ZrLog. Limits: a length above the maximum message size fails the handle,
// whose connection the pump then closes; storage grows with the bytes that
// arrived, never ahead of them.
#include "ZrNetwork.h"

#include "ZrLog.h"

#include <string.h>

namespace Zorvik {

// One socket call moves at most a piece. Pieces are large: under Wine a
// socket call costs as much as copying tens of kilobytes. RecvSocket and
// SendSocket never re-enter themselves, so one buffer serves each.
enum { TRANSFER_PIECE = 64 * 1024, RECEIVE_PIECE = 256 * 1024, SEND_PIECE = 256 * 1024 };
static unsigned char ReceivePiece[RECEIVE_PIECE];
static unsigned char SendPiece[SEND_PIECE];

static uint32_t DecodeLength(const unsigned char bytes[4])
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

static int Minimum(int a, int b) { return a < b ? a : b; }

static NetworkData* CheckedRecord(int handle, const char* invalidText, const char* failedText)
{
    NetworkData* record = GetNetworkData(handle);
    if (record == nullptr || !record->valid) {
        WriteLog(invalidText);
        return nullptr;
    }
    if (record->failed) {
        WriteLog(failedText);
        return nullptr;
    }
    return record;
}

// ---- Receiving ----------------------------------------------------------------

// The bytes are gone, so no length may be handed out for them: the
// connection is lost with everything it received.
static int FailReceiveStorage(NetworkData* record)
{
    WriteLogF("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)", record->receiveLength);
    RingBufferRelease(&record->receiveQueue);
    RingBufferRelease(&record->receiveLengths);
    record->receivedTotal = 0;
    record->receiveRemaining = 0;
    record->failed = 1;
    return -1;
}

static int CompleteReceivedMessage(NetworkData* record)
{
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(static_cast<uint32_t>(record->receiveLength) >> (8 * i));
    if (RingBufferPut(&record->receiveLengths, bytes, 4) == -1) return FailReceiveStorage(record);
    record->receivedTotal += record->receiveLength;
    return 0;
}

// Takes up to n bytes of a length; 1 once it is whole and acceptable, 0 while
// bytes of it are missing, -1 when it is above the maximum (handle failed).
static int TakeLengthBytes(NetworkData* record, const unsigned char** bytes, int* n)
{
    const int take = Minimum(4 - record->receiveHeaderBytes, *n);
    memcpy(record->receiveHeader + record->receiveHeaderBytes, *bytes, static_cast<size_t>(take));
    record->receiveHeaderBytes += take;
    *bytes += take;
    *n -= take;
    if (record->receiveHeaderBytes < 4) return 0;
    record->receiveHeaderBytes = 0;
    const uint32_t length = DecodeLength(record->receiveHeader);
    const int maximum = NetworkMaxMessageSize();
    if (length > static_cast<uint32_t>(maximum)) {
        WriteLogF("受信したメッセージの長さ %u byte が上限の %d byte を超えているため接続を切断します", length, maximum);
        record->failed = 1;
        return -1;
    }
    record->receiveRemaining = record->receiveLength = static_cast<int>(length);
    return 1;
}

// The whole messages at the start of the bytes go to the queues in one
// pass, room for all of them made first; the length bytes on the wire are
// already the lengths queue's form. Stops before a length above the maximum.
// 0, or -1 when the handle failed.
static int TakeWholeMessages(NetworkData* record, const unsigned char** bytes, int* n)
{
    const uint32_t maximum = static_cast<uint32_t>(NetworkMaxMessageSize());
    int payload = 0, count = 0, at = 0;
    while (*n - at >= 4) {
        const uint32_t length = DecodeLength(*bytes + at);
        if (length > maximum || length > static_cast<uint32_t>(*n - at - 4)) break;
        payload += static_cast<int>(length);
        ++count;
        at += 4 + static_cast<int>(length);
    }
    if (count == 0) return 0;
    if (RingBufferReserve(&record->receiveQueue, payload) == -1 ||
        RingBufferReserve(&record->receiveLengths, count * 4) == -1)
        return FailReceiveStorage(record);
    for (const unsigned char* p = *bytes; p < *bytes + at;) {
        const int length = static_cast<int>(DecodeLength(p));
        RingBufferAppendReserved(&record->receiveLengths, p, 4);
        RingBufferAppendReserved(&record->receiveQueue, p + 4, length);
        p += 4 + length;
    }
    record->receivedTotal += payload;
    *bytes += at;
    *n -= at;
    return 0;
}

// Cuts received stream bytes into messages. 0, or -1 when the handle failed.
static int TakeStreamBytes(NetworkData* record, const unsigned char* bytes, int n)
{
    while (n > 0) {
        if (record->receiveRemaining == 0 && record->receiveHeaderBytes == 0) {
            if (TakeWholeMessages(record, &bytes, &n) == -1) return -1;
            if (n == 0) return 0;
        }
        if (record->receiveRemaining == 0) {
            const int began = TakeLengthBytes(record, &bytes, &n);
            if (began <= 0) return began;
            if (record->receiveLength == 0 && CompleteReceivedMessage(record) == -1) return -1;
            continue;
        }
        const int take = Minimum(record->receiveRemaining, n);
        if (RingBufferPut(&record->receiveQueue, bytes, take) == -1) return FailReceiveStorage(record);
        bytes += take;
        n -= take;
        record->receiveRemaining -= take;
        if (record->receiveRemaining == 0 && CompleteReceivedMessage(record) == -1) return -1;
    }
    return 0;
}

int NetworkReceiveAllowance(const NetworkData* record)
{
    int allowance = NETWORK_PUMP_RECEIVE_BUDGET - record->receivedThisPump;
    if (record->receiveLengths.size > 0) allowance = Minimum(allowance, NetworkReceiveLimit() - record->receiveQueue.size);
    return allowance > 0 ? allowance : 0;
}

// Room at the queue's end for the next bytes of a long message, which go
// from the socket straight into the queue. The storage grows with what
// arrived: a step is at most what this message brought so far (or a piece).
// The bytes to ask for, or -1 when the queue could not grow (handle failed).
static int PrepareQueueRoom(NetworkData* record, int allowance)
{
    RingBuffer* queue = &record->receiveQueue;
    const int arrived = record->receiveLength - record->receiveRemaining;
    const int want = Minimum(Minimum(record->receiveRemaining, allowance), arrived > TRANSFER_PIECE ? arrived : TRANSFER_PIECE);
    int first, second;
    RingBufferFreePieces(queue, &first, &second);
    if (first + second < want) {
        if (RingBufferReserve(queue, want) == -1) return FailReceiveStorage(record);
        RingBufferFreePieces(queue, &first, &second);
    }
    return Minimum(want, first);
}

// One socket call: the bytes it brought (cut into messages), 0 when the
// stream ended, -1 when nothing was there, -2 when the handle failed.
static int ReceiveOnce(NetworkData* record, int allowance, int* asked)
{
    const NETWORK_SOCKET_FUNCS* funcs = NetworkFuncs();
    if (record->receiveRemaining < TRANSFER_PIECE) {
        *asked = Minimum(RECEIVE_PIECE, allowance);
        const int got = funcs->Recv(record->socket, ReceivePiece, *asked, 0);
        if (got > 0 && TakeStreamBytes(record, ReceivePiece, got) == -1) return -2;
        return got;
    }
    *asked = PrepareQueueRoom(record, allowance);
    if (*asked == -1) return -2;
    RingBuffer* queue = &record->receiveQueue;
    const int got = funcs->Recv(record->socket, queue->data + queue->end, *asked, 0);
    if (got <= 0) return got;
    RingBufferAdvanceEnd(queue, got);
    record->receiveRemaining -= got;
    if (record->receiveRemaining == 0 && CompleteReceivedMessage(record) == -1) return -2;
    return got;
}

static int ReceiveFramed(NetworkData* record)
{
    record->pendingRead = 0;
    for (;;) {
        const int allowance = NetworkReceiveAllowance(record);
        if (allowance == 0) {
            // The rest waits in the socket (TCP holds the peer back) until
            // the program read or the next pump began.
            record->pendingRead = 1;
            return 0;
        }
        int asked;
        const int got = ReceiveOnce(record, allowance, &asked);
        if (got == -2) return -1;
        if (got <= 0) {
            // Once the close was reported, an empty socket gets nothing more.
            if (got == 0 || record->peerEnded) record->streamEnded = 1;
            return 0;
        }
        record->receivedThisPump += got;
        // A short read emptied the socket and the next arrival is notified;
        // after the close the socket is read to its end.
        if (got < asked && !record->peerEnded) return 0;
    }
}

int RecvSocket(int handle)
{
    if (!NetworkState.started) return -1;
    ZR_ENTER_LOCK(NetworkLock());
    if (NetworkState.inRecv) {
        // Served by the pump once the running receive is over.
        NetworkData* nested = GetNetworkData(handle);
        if (nested != nullptr) nested->pendingRead = 1;
        ZR_LEAVE_LOCK(NetworkLock());
        return 0;
    }
    NetworkState.inRecv = 1;
    NetworkFuncs()->PumpWindow(1);
    int result = -1;
    NetworkData* record = CheckedRecord(handle, "有効なネットワークハンドルではありません in RecvSocket\n",
                                        "このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
    if (record != nullptr) {
        result = record->framed ? ReceiveFramed(record) : 0;
        UpdateCloseReady(record);
        NoteQueueUse(record);
    }
    NetworkState.inRecv = 0;
    ZR_LEAVE_LOCK(NetworkLock());
    return result;
}

// ---- Sending --------------------------------------------------------------------

static int WirePending(const NetworkData* record)
{
    return record->headerRemaining > 0 || record->sendRemaining > 0 || record->sendLengths.size > 0;
}

// Copies the next wire bytes (the rest of the current message, then whole
// queued messages) into out without changing the record. Their count.
static int StageWire(NetworkData* record, unsigned char* out, int capacity)
{
    int staged = record->headerRemaining;
    memcpy(out, record->sendHeader + 4 - staged, static_cast<size_t>(staged));
    int payloadOffset = Minimum(record->sendRemaining, capacity - staged);
    RingBufferPeekAt(&record->sendQueue, 0, out + staged, payloadOffset);
    staged += payloadOffset;
    if (payloadOffset < record->sendRemaining) return staged;
    for (int lengthOffset = 0; lengthOffset < record->sendLengths.size && staged < capacity; lengthOffset += 4) {
        unsigned char header[4] = {0, 0, 0, 0};
        RingBufferPeekAt(&record->sendLengths, lengthOffset, header, 4);
        const int headerPart = Minimum(4, capacity - staged);
        memcpy(out + staged, header, static_cast<size_t>(headerPart));
        staged += headerPart;
        const int length = static_cast<int>(DecodeLength(header));
        // Of a long message only a piece is copied: the rest goes straight
        // from the queue.
        const int payloadPart = Minimum(Minimum(length, capacity - staged), TRANSFER_PIECE);
        RingBufferPeekAt(&record->sendQueue, payloadOffset, out + staged, payloadPart);
        staged += payloadPart;
        if (payloadPart < length) break;
        payloadOffset += length;
    }
    return staged;
}

// Moves the record past n wire bytes that the socket took.
static void ConsumeWire(NetworkData* record, int n)
{
    while (n > 0) {
        if (record->headerRemaining > 0) {
            const int take = Minimum(record->headerRemaining, n);
            record->headerRemaining -= take;
            n -= take;
        } else if (record->sendRemaining > 0) {
            const int take = Minimum(record->sendRemaining, n);
            RingBufferDiscard(&record->sendQueue, take);
            record->sendRemaining -= take;
            n -= take;
        } else {
            if (RingBufferGet(&record->sendLengths, record->sendHeader, 4, 0) == -1) return;
            record->headerRemaining = 4;
            record->sendRemaining = static_cast<int>(DecodeLength(record->sendHeader));
        }
    }
}

// One send call. 1 when the socket took bytes, 0 when it took none (a write
// notification resumes).
static int SendNextPiece(NetworkData* record)
{
    const NETWORK_SOCKET_FUNCS* funcs = NetworkFuncs();
    RingBuffer* queue = &record->sendQueue;
    if (record->headerRemaining == 0 && record->sendRemaining >= TRANSFER_PIECE) {
        // A long message goes straight from the queue.
        int first, second;
        RingBufferStoredPieces(queue, &first, &second);
        const int sent = funcs->Send(record->socket, queue->data + queue->start, Minimum(first, record->sendRemaining));
        if (sent <= 0) return 0;
        ConsumeWire(record, sent);
        return 1;
    }
    const int staged = StageWire(record, SendPiece, SEND_PIECE);
    const int sent = funcs->Send(record->socket, SendPiece, staged);
    if (sent <= 0) return 0;
    ConsumeWire(record, sent);
    return 1;
}

static int SendFramed(NetworkData* record)
{
    while (WirePending(record)) {
        // Until the socket refuses: only a refusal brings a write notification.
        if (!SendNextPiece(record)) {
            record->writable = 0;
            return 0;
        }
        if (NetworkFuncs()->PumpWindow(1) != 0) return 0;
        if (record->failed || !record->valid) return -1;
    }
    return 0;
}

int SendSocket(int handle)
{
    if (!NetworkState.started) return -1;
    ZR_ENTER_LOCK(NetworkLock());
    if (NetworkState.inSend) {
        NetworkData* nested = GetNetworkData(handle);
        if (nested != nullptr) nested->pendingWrite = 1;
        ZR_LEAVE_LOCK(NetworkLock());
        return 0;
    }
    NetworkState.inSend = 1;
    NetworkFuncs()->PumpWindow(1);
    int result = -1;
    NetworkData* record = CheckedRecord(handle, "有効なネットワークハンドルではありません in SendSocket\n",
                                        "このネットワークハンドルにはエラーが発生しています in SendSocket\n");
    if (record != nullptr) result = record->framed ? SendFramed(record) : 0;
    NetworkState.inSend = 0;
    ZR_LEAVE_LOCK(NetworkLock());
    return result;
}

} // namespace Zorvik
