// Network handles under Wine over loopback, against net_peer.py: framed
// messages both ways, a length split over two segments, two messages in one
// segment, a message that wraps in the receive queue, a send stopped inside
// the length and resumed, a peer closing mid-message, 100 connections of
// 1000 messages each, a hostile length, an idle peer, a 40 MiB message, and
// a peer that streams faster than the program reads and then closes.
#include "ZrMemory.h"
#include "ZrNetwork.h"

#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ExpectLinesInOrder;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

namespace {

const NETWORK_ADDRESS LOOPBACK = {{127, 0, 0, 1}};

int PeerPort()
{
    const char* port = getenv("ZORVIK_NET_PEER_PORT");
    return port != nullptr ? atoi(port) : -1;
}

std::string Pattern(int n, int seed)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((i * 7 + seed) & 0xFF);
    return s;
}

// Message i of net_peer.py's flood: its number, then the pattern of seed i.
std::string Numbered(int i, int size)
{
    std::string payload = Pattern(size, i);
    for (int k = 0; k < 4; ++k) payload[static_cast<size_t>(k)] = static_cast<char>(i >> (8 * k));
    return payload;
}

// Pumps until the condition holds; false after the time limit (a hang, not a
// speed check).
bool PumpUntil(const std::function<bool()>& condition, int seconds = 30)
{
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    while (!condition()) {
        if (PumpMessages() != 0 || GetTickCount() > end) return condition();
        Sleep(0);
    }
    return true;
}

void PumpFor(int milliseconds)
{
    const DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds);
    while (GetTickCount() < end) {
        PumpMessages();
        Sleep(1);
    }
}

std::string TakeMessage(int handle)
{
    const int length = GetNetWorkMessageLength(handle);
    if (length < 0) return "<none>";
    std::string out(static_cast<size_t>(length) + 1, '\0');
    EXPECT_EQ(ReadNetWorkMessage(handle, &out[0], length), length);
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string WaitMessage(int handle, int seconds = 30)
{
    if (!PumpUntil([&] { return GetNetWorkMessageLength(handle) >= 0; }, seconds)) return "<timeout>";
    return TakeMessage(handle);
}

void Queue(int handle, const std::string& message)
{
    ASSERT_EQ(QueueNetWorkMessage(handle, message.data(), static_cast<int>(message.size())), 0);
}

class NetworkLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(PeerPort(), 0) << "run through network/with-net-peer.sh";
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
    }
    void TearDown() override { EndLibrary(); }

    // A connection to the peer that does what the command names.
    int OpenScenario(const std::string& command)
    {
        const int handle = ConnectNetWorkToAddress(LOOPBACK, PeerPort());
        EXPECT_GE(handle, 0);
        EXPECT_TRUE(PumpUntil([&] { return IsNetWorkConnected(handle) == 1; }));
        Queue(handle, command);
        return handle;
    }
    std::vector<std::string> Log() const { return LogTextLines(ReadFileBytes(dir.File("Log.txt"))); }

    ScopedStartDirectory dir;
};

} // namespace

TEST_F(NetworkLoopback, MessagesBothWaysByHostNameAndByAddress)
{
    const int byName = ConnectNetWork("localhost", PeerPort());
    ASSERT_GE(byName, 0);
    EXPECT_EQ(IsNetWorkConnected(byName), 0); // under way
    Queue(byName, "echo");                     // queued before the connection is made
    const int byAddress = OpenScenario("echo");
    const std::vector<std::string> messages = {"hello", "", Pattern(70000, 3), std::string("\0\x01\xff", 3)};
    for (const std::string& m : messages) {
        Queue(byName, m);
        Queue(byAddress, m);
    }
    for (const std::string& m : messages) {
        EXPECT_EQ(WaitMessage(byName), m);
        EXPECT_EQ(WaitMessage(byAddress), m);
    }
    EXPECT_EQ(CloseNetWork(byName), 0);
    EXPECT_EQ(IsNetWorkConnected(byName), -1);
    EndLibrary();
    ExpectLinesInOrder(Log(), {"ネットワーク関連の初期化... 完了", "ネットワーク関連の終了処理を行います ",
                               "ネットワーク関連の終了処理は完了しました", "ＣＯＭを終了... 完了"});
    // Notifications still queued for a socket closed by the program are no errors.
    EXPECT_FALSE(ZorvikTest::AnyLineHas(Log(), "通信エラー No.1"));
}

TEST_F(NetworkLoopback, LengthSplitOverTwoSegmentsWaitsForTheRest)
{
    const int handle = OpenScenario("split");
    PumpFor(250); // the peer sent two bytes and waits
    EXPECT_EQ(GetNetWorkMessageLength(handle), -1);
    EXPECT_EQ(GetNetworkData(handle)->receiveRemaining, 0);
    EXPECT_EQ(WaitMessage(handle), "split length header");
}

TEST_F(NetworkLoopback, TwoMessagesInOneSegmentArriveTogether)
{
    const int handle = OpenScenario("two");
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkMessageLength(handle) >= 0; }));
    EXPECT_EQ(GetNetWorkDataLength(handle), 12 + 13);
    EXPECT_EQ(TakeMessage(handle), "first of two");
    EXPECT_EQ(TakeMessage(handle), "second of two");
}

TEST_F(NetworkLoopback, MessageThatWrapsInTheReceiveQueue)
{
    const int handle = OpenScenario("wrap");
    EXPECT_EQ(WaitMessage(handle), Pattern(600, 1));
    const RingBuffer& queue = GetNetworkData(handle)->receiveQueue;
    ASSERT_EQ(queue.capacity, 1600);
    Queue(handle, "next");
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkMessageLength(handle) >= 0; }));
    EXPECT_EQ(queue.capacity, 1600); // written in two pieces, not grown
    EXPECT_EQ(queue.end, 200);
    EXPECT_EQ(TakeMessage(handle), Pattern(1200, 2));
}

// The socket layer as the platform gives it, but one socket's next send
// stops after two bytes of the length, as a full send buffer would.
NETWORK_SOCKET_FUNCS InterruptedFuncs;
NET_SOCKET InterruptedSocket = NET_INVALID_SOCKET;
int InterruptState = 0; // 1: stop after two bytes; 2: refuse once; 0: pass
int InterruptingSend(NET_SOCKET socket, const void* data, int size)
{
    if (socket == InterruptedSocket && InterruptState == 1) {
        InterruptState = 2;
        return GetPlatformNetworkFuncs()->Send(socket, data, 2);
    }
    if (socket == InterruptedSocket && InterruptState == 2) {
        InterruptState = 0;
        return -1;
    }
    return GetPlatformNetworkFuncs()->Send(socket, data, size);
}

TEST_F(NetworkLoopback, SendStoppedAfterTwoLengthBytesResumes)
{
    InterruptedFuncs = *GetPlatformNetworkFuncs();
    InterruptedFuncs.Send = InterruptingSend;
    const int handle = OpenScenario("first-read");
    PumpFor(100);
    SetNetworkSocketFuncs(&InterruptedFuncs);
    InterruptedSocket = GetNetworkData(handle)->socket;
    InterruptState = 1;
    const std::string payload = Pattern(5000, 4);
    Queue(handle, payload);
    PumpMessages(); // queued messages go out here
    EXPECT_EQ(GetNetworkData(handle)->headerRemaining, 2);
    PumpFor(300); // the peer has read the two bytes alone
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, InterruptedSocket, NET_EVENT_WRITE);
    EXPECT_EQ(GetNetWorkSendQueueLength(handle), 0);
    EXPECT_EQ(WaitMessage(handle), "first read 2");
    EXPECT_EQ(WaitMessage(handle), payload);
    SetNetworkSocketFuncs(nullptr);
}

TEST_F(NetworkLoopback, PeerClosingMidMessage)
{
    const int handle = OpenScenario("close-mid");
    ASSERT_TRUE(PumpUntil([&] { return IsNetWorkConnected(handle) == 0; }));
    EXPECT_EQ(GetNetWorkDataLength(handle), 5);
    EXPECT_EQ(TakeMessage(handle), "whole");
    EXPECT_EQ(TakeMessage(handle), "<none>");
    PumpMessages();
    EXPECT_EQ(IsNetWorkConnected(handle), -1); // released once read
    PumpFor(200);
    EXPECT_FALSE(ZorvikTest::AnyLineHas(Log(), "通信エラー No.1"));
}

TEST_F(NetworkLoopback, HundredConnectionsOfThousandMessagesEach)
{
    ASSERT_EQ(ListenNetWork(0, nullptr), 0);
    const int port = GetListenNetWorkPort();
    ASSERT_GT(port, 0);
    const int control = OpenScenario("swarm " + std::to_string(port) + " 100 1000");
    std::vector<int> peers;
    std::string buffer(1024, '\0');
    int echoed = 0;
    const bool reported = PumpUntil(
        [&] {
            for (int h = TakeAcceptedNetWork(); h != -1; h = TakeAcceptedNetWork()) peers.push_back(h);
            for (int h : peers) {
                for (int n; (n = ReadNetWorkMessage(h, &buffer[0], 1024)) >= 0; ++echoed)
                    EXPECT_EQ(QueueNetWorkMessage(h, buffer.data(), n), 0);
            }
            return GetNetWorkMessageLength(control) >= 0;
        },
        150);
    ASSERT_TRUE(reported) << peers.size() << " connections, " << echoed << " messages echoed";
    EXPECT_EQ(TakeMessage(control), "ok");
    EXPECT_EQ(peers.size(), 100u);
    EXPECT_EQ(echoed, 100 * 1000);
}

TEST_F(NetworkLoopback, LengthAboveTheMaximumClosesOnlyThatConnection)
{
    ASSERT_EQ(SetNetWorkMaxMessageSize(1024 * 1024), 0);
    ASSERT_EQ(ListenNetWork(0, nullptr), 0);
    const int control = OpenScenario("hostile " + std::to_string(GetListenNetWorkPort()));
    std::vector<int> peers;
    std::string buffer(4096, '\0');
    const int allocated = GetAllocTotalSize();
    int most = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (int h = TakeAcceptedNetWork(); h != -1; h = TakeAcceptedNetWork()) peers.push_back(h);
            for (int h : peers)
                for (int n; (n = ReadNetWorkMessage(h, &buffer[0], 4096)) >= 0;) QueueNetWorkMessage(h, buffer.data(), n);
            most = std::max(most, GetAllocTotalSize() - allocated);
            return GetNetWorkMessageLength(control) >= 0;
        },
        60));
    EXPECT_EQ(TakeMessage(control), "ok");
    // The hostile connection may be accepted, failed and released inside one pump.
    EXPECT_GE(peers.size(), 1u);
    EXPECT_LT(most, 256 * 1024); // the claimed 2 GiB was never reserved
    EXPECT_TRUE(ZorvikTest::AnyLineHas(
        Log(), "受信したメッセージの長さ 2147483632 byte が上限の 1048576 byte を超えているため接続を切断します"));
}

TEST_F(NetworkLoopback, IdlePeerHoldsNothingButItsSocket)
{
    ASSERT_EQ(ListenNetWork(0, nullptr), 0);
    const int control = OpenScenario("idle " + std::to_string(GetListenNetWorkPort()));
    // The peer reports once its quiet connection is made; the library
    // accepts it at a later pump.
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkMessageLength(control) >= 0; }));
    int quiet = -1;
    ASSERT_TRUE(PumpUntil([&] { return (quiet = TakeAcceptedNetWork()) != -1; }));
    PumpFor(200);
    const NetworkData* record = GetNetworkData(quiet);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->receiveQueue.data, nullptr);
    EXPECT_EQ(record->sendQueue.data, nullptr);
    EXPECT_EQ(record->receiveLengths.data, nullptr);
    const int allocated = GetAllocTotalSize();
    EXPECT_EQ(CloseNetWork(quiet), 0);
    EXPECT_EQ(allocated - GetAllocTotalSize(), static_cast<int>(HandleRecordBlockSize(sizeof(NetworkData)))); // its record alone
}

TEST_F(NetworkLoopback, FortyMiBMessageWithRaisedMaximum)
{
    const int size = 40 * 1024 * 1024;
    EXPECT_EQ(GetNetWorkMaxMessageSize(), 16 * 1024 * 1024);
    ASSERT_EQ(SetNetWorkMaxMessageSize(64 * 1024 * 1024), 0);
    const int handle = OpenScenario("slow-echo");
    std::string payload(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i) payload[static_cast<size_t>(i)] = static_cast<char>((i * 2654435761u) >> 24);
    Queue(handle, payload);
    PumpFor(300);
    // The peer reads nothing for a second and loopback holds far less than
    // 40 MiB: the rest waits in the library and goes out as the socket frees
    // room, with no call from here.
    EXPECT_GT(GetNetWorkSendQueueLength(handle), 0);
    EXPECT_LT(GetNetWorkSendQueueLength(handle), size);
    const std::string back = WaitMessage(handle, 120);
    EXPECT_EQ(GetNetWorkSendQueueLength(handle), 0);
    ASSERT_EQ(back.size(), payload.size());
    EXPECT_TRUE(back == payload);
}

// Reads every whole message waiting, checking each against the flood's.
void ReadFlood(int handle, std::string& buffer, int* read)
{
    const int size = static_cast<int>(buffer.size());
    for (int n; (n = ReadNetWorkMessage(handle, &buffer[0], size)) >= 0; ++*read) {
        ASSERT_EQ(n, size);
        ASSERT_TRUE(buffer == Numbered(*read, size)) << "message " << *read;
    }
}

TEST_F(NetworkLoopback, FastPeerIsHeldBackAndEveryMessageArrivesBeforeItsClose)
{
    const int size = 1024 * 1024, count = 64;
    ASSERT_EQ(SetNetWorkMaxMessageSize(size), 0);
    const int limit = GetNetWorkReceiveLimit();
    EXPECT_EQ(limit, 4 * size);
    const int allocated = GetAllocTotalSize();
    const int handle = OpenScenario("flood 64 1048576");
    PumpFor(500); // the program reads nothing: TCP holds the peer back
    EXPECT_LE(GetNetWorkDataLength(handle), limit);
    EXPECT_LT(GetAllocTotalSize() - allocated, limit + 3 * size);

    // The peer closes once all is sent; every message is read before the
    // handle goes.
    std::string buffer(static_cast<size_t>(size), '\0');
    int read = 0;
    EXPECT_TRUE(PumpUntil(
        [&] {
            ReadFlood(handle, buffer, &read);
            return read == count || IsNetWorkConnected(handle) == -1 || testing::Test::HasFailure();
        },
        120));
    EXPECT_EQ(read, count);
    EXPECT_TRUE(PumpUntil([&] { return IsNetWorkConnected(handle) == -1; })); // released once closed and read
}

TEST_F(NetworkLoopback, OnePumpTakesABoundedAmountFromAFastPeer)
{
    const int size = 1024 * 1024, count = 64;
    ASSERT_EQ(SetNetWorkMaxMessageSize(size), 0);
    ASSERT_EQ(SetNetWorkReceiveLimit(256 * size), 0); // the limit does not bind here
    const int handle = OpenScenario("flood 64 1048576");
    std::string buffer(static_cast<size_t>(size), '\0');
    int read = 0, most = 0, pumps = 0;
    const DWORD end = GetTickCount() + 120 * 1000;
    while (read < count && IsNetWorkConnected(handle) != -1 && GetTickCount() < end && !HasFailure()) {
        PumpMessages();
        ++pumps;
        // Whole messages that became readable in this pump; one may have
        // begun in the pump before.
        most = std::max(most, GetNetWorkDataLength(handle));
        ReadFlood(handle, buffer, &read);
    }
    EXPECT_EQ(read, count);
    EXPECT_LE(most, NETWORK_PUMP_RECEIVE_BUDGET + size) << pumps << " pumps";
}
