// Framed messages over loopback under Wine's real WinSock, in one run:
// through the library (both ends are network handles of one program, driven
// by PumpMessages) and through a bare WinSock program doing the same framing
// (a 32-bit little-endian length, then the bytes; sender and receiver on
// blocking sockets in two threads, frames batched into 64 KiB sends and read
// in 64 KiB receives). For 16-byte and 64 KiB messages: messages per second
// and payload megabytes per second, counted from the first queued message to
// the last one read. Run with the test wrapper:
//   cmake/wine-run.sh <build>/bench/windows/zorvik_network_bench.exe [small count] [large count]
#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Sends a number of equal messages over a loopback connection and times them, first through the
// library's handles and then through plain sockets. LibraryRun serves both ends on the calling
// thread by turns of queueing, pumping and reading, while BareRun gives BareSend a thread of its
// own and lets BareReceive parse the frames on the calling one. The seconds in a Result stay at -1
// until a run has finished, and Report prints such a run as failed. main starts the library and
// WinSock before the first run and ends both after the last.
struct Result {
    double seconds;
    int messages;
    int size;
};

void Report(const char* what, const Result& r)
{
    if (r.seconds <= 0) {
        printf("%-8s %6d B x %7d: failed\n", what, r.size, r.messages);
        return;
    }
    printf("%-8s %6d B x %7d: %10.0f msgs/s %8.1f MB/s (%.3f s)\n", what, r.size, r.messages, r.messages / r.seconds,
           static_cast<double>(r.messages) * r.size / r.seconds / 1e6, r.seconds);
}

// ---- Through the library -------------------------------------------------------

Result LibraryRun(int size, int count)
{
    Result result = {-1, count, size};
    int sender = -1, receiver = -1;
    if (Zorvik::ListenNetWork(0, nullptr) != 0) return result;
    sender = Zorvik::ConnectNetWorkToAddress({{127, 0, 0, 1}}, Zorvik::GetListenNetWorkPort());
    // Ten seconds for both ends to come up, so that a connection that never completes is reported
    // as failed instead of hanging the run.
    const DWORD limit = GetTickCount() + 10000;
    while ((receiver = Zorvik::TakeAcceptedNetWork()) == -1 || Zorvik::IsNetWorkConnected(sender) != 1) {
        if (GetTickCount() > limit) return result;
        Zorvik::PumpMessages();
    }
    Zorvik::StopListenNetWork();

    std::string payload(static_cast<size_t>(size), 'm');
    std::vector<char> buffer(static_cast<size_t>(size));
    int queued = 0, read = 0;
    const double start = Seconds();
    while (read < count) {
        // Keep a few megabytes queued, as a program that streams would.
        while (queued < count && Zorvik::GetNetWorkSendQueueLength(sender) < 4 * 1024 * 1024) {
            Zorvik::QueueNetWorkMessage(sender, payload.data(), size);
            ++queued;
        }
        // One pump can bring in many small messages, so the reading loop goes on until no complete
        // one is left before more are queued.
        Zorvik::PumpMessages();
        while (Zorvik::ReadNetWorkMessage(receiver, buffer.data(), size) == size) ++read;
        // A lost connection would leave read short of count for good, so the run ends here as
        // failed.
        if (Zorvik::IsNetWorkConnected(receiver) == -1) return result;
    }
    // The clock stops before the handles are closed.
    result.seconds = Seconds() - start;
    Zorvik::CloseNetWork(sender);
    Zorvik::CloseNetWork(receiver);
    return result;
}

// ---- Bare WinSock ------------------------------------------------------------------

enum { PIECE = 64 * 1024 };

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

Result BareRun(int size, int count)
{
    Result result = {-1, count, size};
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    // The port in address is 0, so bind picks a free one and getsockname writes it back for the
    // connect below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return result;
    SOCKET out = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The listen backlog lets connect finish before accept is called, which is why one thread can
    // do both.
    if (connect(out, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return result;
    SOCKET in = accept(listener, nullptr, nullptr);
    closesocket(listener);
    const double start = Seconds();
    // With blocking sockets, sending everything before receiving would stall once the socket
    // buffers were full.
    std::thread sender(BareSend, out, size, count);
    const int received = BareReceive(in, count);
    // The thread uses the out socket, so it has to end before that socket is closed.
    sender.join();
    if (received == count) result.seconds = Seconds() - start;
    closesocket(out);
    closesocket(in);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int smallCount = argc > 1 ? atoi(argv[1]) : 200000;
    const int largeCount = argc > 2 ? atoi(argv[2]) : 2000;
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) {
        printf("the library did not start\n");
        return 1;
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    // The default counts give 3.2 MB of payload in small messages and about 131 MB in large ones.
    const struct {
        int size, count;
    } runs[] = {{16, smallCount}, {64 * 1024, largeCount}};
    for (const auto& run : runs) {
        Report("library", LibraryRun(run.size, run.count));
        Report("bare", BareRun(run.size, run.count));
    }
    WSACleanup();
    Zorvik::EndLibrary();
    return 0;
}
