// Framed messages over loopback under Wine's real WinSock, in one run: a bare
// WinSock program doing the same framing (a 32-bit little-endian length, then
// the bytes; sender and receiver on blocking sockets in two threads, frames
// batched into 64 KiB sends and read in 64 KiB receives) beside the library
// at one end of the same kind of connection: receiving from the bare sender,
// and sending to the bare receiver, driven by PumpMessages as a program
// would (waiting for its next message after a pump that moved nothing).
// Then both ends in the library, in one program. Sizes 16 B, 64 KiB and
// 1 MiB; the kinds take turns in rounds (the order turned each round) and
// the medians are printed, with the median of each round's ratio to the
// bare pair of that round. Run with the test wrapper:
//   cmake/wine-run.sh <build>/bench/windows/zorvik_network_bench.exe [rounds] [small] [64 KiB] [1 MiB]
// (the last three: messages per run of each size).
#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

enum { PIECE = 64 * 1024, QUEUED_AHEAD = 4 * 1024 * 1024 };

// ---- Bare WinSock ends -----------------------------------------------------------

void BareSend(SOCKET socket, int size, int count)
{
    std::vector<char> piece;
    // A batch is below PIECE before its last frame is added, so this capacity is enough and the
    // vector does not grow during the run.
    piece.reserve(PIECE + 4 + static_cast<size_t>(size));
    std::string payload(static_cast<size_t>(size), 'm');
    // Lowest byte first: a size of 65536 becomes 0, 0, 1, 0.
    const unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    for (int i = 0; i < count; ++i) {
        piece.insert(piece.end(), length, length + 4);
        piece.insert(piece.end(), payload.begin(), payload.end());
        // Frames of 20 bytes (16 of payload) gather until 3277 of them make 65540 bytes, whereas a
        // 64 KiB message passes the limit alone. The last message flushes whatever is left.
        if (piece.size() >= PIECE || i == count - 1) {
            // send may accept only part of the batch, so the rest is offered again from where it
            // stopped.
            for (size_t at = 0; at < piece.size();) {
                const int sent = send(socket, piece.data() + at, static_cast<int>(piece.size() - at), 0);
                if (sent <= 0) return;
                at += static_cast<size_t>(sent);
            }
            piece.clear();
        }
    }
}

// Messages received whole; each is copied out of the receive pieces into a
// message buffer, as a program would take it.
int BareReceive(SOCKET socket, int count)
{
    std::vector<char> piece(PIECE);
    std::vector<char> message;
    unsigned char header[4];
    // TCP keeps no message boundaries, so a header or a payload can be split between two receives.
    // These counters carry the parser's position from one recv to the next.
    int headerBytes = 0, remaining = 0, messages = 0;
    while (messages < count) {
        const int got = recv(socket, piece.data(), PIECE, 0);
        if (got <= 0) break;
        for (int at = 0; at < got;) {
            if (remaining == 0) {
                header[headerBytes++] = static_cast<unsigned char>(piece[static_cast<size_t>(at++)]);
                if (headerBytes < 4) continue;
                headerBytes = 0;
                remaining = header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24;
                message.clear();
                // An empty message has no payload bytes to finish it, so it counts as soon as its
                // header is complete.
                if (remaining == 0) ++messages;
                continue;
            }
            // Takes what the message still needs or what the buffer still holds, whichever is
            // less. A full 65536-byte receive that starts with a 65540-byte frame yields 4 header
            // bytes and 65532 of payload, leaving 4 for the next receive.
            const int take = remaining < got - at ? remaining : got - at;
            message.insert(message.end(), piece.begin() + at, piece.begin() + at + take);
            at += take;
            remaining -= take;
            if (remaining == 0) ++messages;
        }
    }
    return messages;
}

SOCKET BareListener(int* port)
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(listener);
        return INVALID_SOCKET;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

SOCKET BareConnect(int port)
{
    SOCKET out = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (connect(out, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        closesocket(out);
        return INVALID_SOCKET;
    }
    return out;
}

// Seconds, or -1 when the run failed.
double BareRun(int size, int count)
{
    int port;
    SOCKET listener = BareListener(&port);
    if (listener == INVALID_SOCKET) return -1;
    SOCKET out = BareConnect(port);
    SOCKET in = out != INVALID_SOCKET ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    closesocket(listener);
    if (in == INVALID_SOCKET) return -1;
    const double start = Seconds();
    std::thread sender(BareSend, out, size, count);
    const int received = BareReceive(in, count);
    const double seconds = Seconds() - start;
    sender.join();
    closesocket(out);
    closesocket(in);
    return received == count ? seconds : -1;
}

// ---- The library at one end ------------------------------------------------------

bool PumpUntil(bool (*ready)(int), int handle)
{
    const DWORD limit = GetTickCount() + 10000;
    while (!ready(handle)) {
        if (GetTickCount() > limit) return false;
        Zorvik::PumpMessages();
    }
    return true;
}

// After a pump that moved nothing the program waits for its next message
// (at most 1 ms), as an event-driven program does. Spinning on the pump
// instead slows every other thread's socket calls under Wine, whose one
// server process answers each message peek.
void WaitForMessage() { MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT); }

bool Connected(int handle) { return Zorvik::IsNetWorkConnected(handle) == 1; }

// Reads every whole message waiting; false once the connection is gone.
bool ReadAll(int handle, std::vector<char>& buffer, int* read)
{
    while (Zorvik::ReadNetWorkMessage(handle, buffer.data(), static_cast<int>(buffer.size())) >= 0) ++*read;
    return Zorvik::IsNetWorkConnected(handle) != -1;
}

// The bare sender connects to the library's listening port and streams.
double LibraryReceiveRun(int size, int count)
{
    if (Zorvik::ListenNetWork(0, nullptr) != 0) return -1;
    const int port = Zorvik::GetListenNetWorkPort();
    SOCKET out = INVALID_SOCKET;
    std::thread connector([&] { out = BareConnect(port); });
    int receiver = -1;
    const DWORD limit = GetTickCount() + 10000;
    while ((receiver = Zorvik::TakeAcceptedNetWork()) == -1 && GetTickCount() < limit) Zorvik::PumpMessages();
    connector.join();
    Zorvik::StopListenNetWork();
    if (receiver == -1 || out == INVALID_SOCKET) return -1;

    std::vector<char> buffer(static_cast<size_t>(size));
    int read = 0;
    const double start = Seconds();
    std::thread sender(BareSend, out, size, count);
    bool alive = true;
    while (read < count && alive) {
        Zorvik::PumpMessages();
        const int before = read;
        alive = ReadAll(receiver, buffer, &read);
        if (read == before) WaitForMessage();
    }
    const double seconds = Seconds() - start;
    sender.join();
    closesocket(out);
    Zorvik::CloseNetWork(receiver);
    return read == count ? seconds : -1;
}

// The library connects to the bare receiver and queues its messages.
double LibrarySendRun(int size, int count)
{
    int port;
    SOCKET listener = BareListener(&port);
    if (listener == INVALID_SOCKET) return -1;
    const int sender = Zorvik::ConnectNetWorkToAddress({{127, 0, 0, 1}}, port);
    SOCKET in = accept(listener, nullptr, nullptr);
    closesocket(listener);
    if (in == INVALID_SOCKET || sender == -1 || !PumpUntil(Connected, sender)) return -1;

    std::string payload(static_cast<size_t>(size), 'm');
    std::atomic<int> received(-1);
    double finished = 0;
    const double start = Seconds();
    std::thread receiver([&] {
        const int n = BareReceive(in, count);
        finished = Seconds();
        received = n;
    });
    int queued = 0;
    while (received.load() < 0) {
        while (queued < count && Zorvik::GetNetWorkSendQueueLength(sender) < QUEUED_AHEAD) {
            Zorvik::QueueNetWorkMessage(sender, payload.data(), size);
            ++queued;
        }
        const int waiting = Zorvik::GetNetWorkSendQueueLength(sender);
        Zorvik::PumpMessages();
        if (Zorvik::GetNetWorkSendQueueLength(sender) == waiting) WaitForMessage();
        if (Zorvik::IsNetWorkConnected(sender) == -1) break;
    }
    receiver.join();
    Zorvik::CloseNetWork(sender);
    closesocket(in);
    return received.load() == count ? finished - start : -1;
}

// Both ends are network handles of this program.
double LibraryBothEndsRun(int size, int count)
{
    if (Zorvik::ListenNetWork(0, nullptr) != 0) return -1;
    const int sender = Zorvik::ConnectNetWorkToAddress({{127, 0, 0, 1}}, Zorvik::GetListenNetWorkPort());
    int receiver = -1;
    const DWORD limit = GetTickCount() + 10000;
    while ((receiver = Zorvik::TakeAcceptedNetWork()) == -1 || Zorvik::IsNetWorkConnected(sender) != 1) {
        if (GetTickCount() > limit) return -1;
        Zorvik::PumpMessages();
    }
    Zorvik::StopListenNetWork();

    std::string payload(static_cast<size_t>(size), 'm');
    std::vector<char> buffer(static_cast<size_t>(size));
    int queued = 0, read = 0;
    bool alive = true;
    const double start = Seconds();
    while (read < count && alive) {
        while (queued < count && Zorvik::GetNetWorkSendQueueLength(sender) < QUEUED_AHEAD) {
            Zorvik::QueueNetWorkMessage(sender, payload.data(), size);
            ++queued;
        }
        Zorvik::PumpMessages();
        const int before = read;
        alive = ReadAll(receiver, buffer, &read);
        if (read == before) WaitForMessage();
    }
    const double seconds = Seconds() - start;
    Zorvik::CloseNetWork(sender);
    Zorvik::CloseNetWork(receiver);
    return read == count ? seconds : -1;
}

// ---- Rounds ------------------------------------------------------------------------

struct Kind {
    const char* name;
    double (*run)(int size, int count);
};
const Kind KINDS[] = {{"bare", BareRun},
                      {"library receives", LibraryReceiveRun},
                      {"library sends", LibrarySendRun},
                      {"library both ends", LibraryBothEndsRun}};
enum { KIND_COUNT = sizeof(KINDS) / sizeof(KINDS[0]) };

// Rates in MB/s, one per round, or 0 where a run failed.
void MeasureSize(int size, int count, int rounds)
{
    std::vector<double> rates[KIND_COUNT];
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < KIND_COUNT; ++k) {
            const int kind = (k + round) % KIND_COUNT;
            const double seconds = KINDS[kind].run(size, count);
            if (seconds <= 0) printf("  %s, %d B: run failed\n", KINDS[kind].name, size);
            rates[kind].push_back(seconds > 0 ? static_cast<double>(count) * size / seconds / 1e6 : 0);
        }
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        std::vector<double> good, ratios;
        for (int round = 0; round < rounds; ++round) {
            if (rates[kind][round] <= 0) continue;
            good.push_back(rates[kind][round]);
            if (rates[0][round] > 0) ratios.push_back(rates[kind][round] / rates[0][round]);
        }
        if (good.empty()) continue;
        const double median = Median(good);
        printf("%7d B x %7d  %-18s %8.1f MB/s (%.1f to %.1f) %10.0f msgs/s", size, count, KINDS[kind].name, median,
               *std::min_element(good.begin(), good.end()), *std::max_element(good.begin(), good.end()),
               median * 1e6 / size);
        // The ratio to the bare pair of the same round, which shares its load.
        if (kind > 0 && !ratios.empty())
            printf("  %.2f of bare (rounds %.2f to %.2f)", Median(ratios),
                   *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        printf("\n");
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const int counts[3] = {argc > 2 ? atoi(argv[2]) : 1000000, argc > 3 ? atoi(argv[3]) : 4000,
                           argc > 4 ? atoi(argv[4]) : 400};
    const int sizes[3] = {16, 64 * 1024, 1024 * 1024};
    Zorvik::ChangeWindowMode(1);
    Zorvik::SetRunInBackground(1); // an inactive window would hold the pump
    if (Zorvik::InitLibrary() != 0) {
        printf("the library did not start\n");
        return 1;
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    for (int i = 0; i < 3; ++i)
        if (counts[i] > 0) MeasureSize(sizes[i], counts[i], rounds);
    WSACleanup();
    Zorvik::EndLibrary();
    return 0;
}
