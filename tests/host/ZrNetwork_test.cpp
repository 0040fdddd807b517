// Network handles against a scripted socket layer: the framed receive path
// (split lengths, several messages in one segment, a message that wraps in
// the receive queue, a peer that closes mid-message, a length above the
// maximum), the framed send path (a send stopped inside the length and
// resumed, partial sends of any size), notifications refused while a
// transfer runs, the accept path and the release of dead handles; a peer
// faster than the program (the receive limit and the per-pump budget), a
// close reported inside another receive, storage that cannot grow, and
// storage given back.
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrNetwork.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <Zorvik.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string.h>
#include <string>

using namespace Zorvik;

namespace {

// ---- Scripted socket layer ----------------------------------------------------

struct FakeSocket {
    std::string incoming;       // bytes the peer sent that were not read yet
    std::string wire;           // bytes the library sent
    std::deque<int> sendLimits; // per send call: bytes taken at most, -1 would block; empty: all
    // The event mask of the latest SelectEvents call for this socket, kept so that a test can
    // check which notifications the library asked for.
    int selected = 0;
    // Set by FakeClose and never cleared by it. The entry stays in the map, so a test can still
    // look at a socket after the library has released its handle.
    bool closed = false;
};

// One global holds the state because the socket layer is a table of plain function pointers with
// nowhere to carry a context. A std::map keeps references to its elements valid while others are
// added, so a test may hold a FakeSocket& across later connections.
struct FakeLayer {
    std::map<NET_SOCKET, FakeSocket> sockets;
    std::deque<NET_SOCKET> acceptQueue;
    // Connections get 1000, 1001 and so on, which stay apart from the listening socket 7 and the
    // accepted sockets 31 and 32 that the tests use.
    NET_SOCKET nextSocket = 1000;
    std::function<void()> duringPump; // runs once, inside the next pump
    int recvCalls = 0;
} Fake;

int FakeStart() { return 0; }
void FakeEnd() {}
int FakePump(int)
{
    // The hook is copied out and cleared before it runs, so a pump nested inside the hook doesn't
    // run it a second time, and the hook itself may set a new one.
    if (Fake.duringPump) {
        std::function<void()> run = Fake.duringPump;
        Fake.duringPump = nullptr;
        run();
    }
    return 0;
}
// This is Winsock's WSAEWOULDBLOCK. A -1 from the fake receive or send therefore means "nothing
// now, try later" and not a broken connection.
int FakeLastError() { return 10035; }
int FakeRecv(NET_SOCKET socket, void* buffer, int size, int peek)
{
    ++Fake.recvCalls;
    FakeSocket& s = Fake.sockets[socket];
    // An empty socket returns -1, not 0, since a receive of 0 bytes is how sockets report an
    // orderly close. The peer's close comes only through NET_EVENT_CLOSE in these tests.
    if (s.incoming.empty()) return -1;
    const int n = std::min(size, static_cast<int>(s.incoming.size()));
    memcpy(buffer, s.incoming.data(), static_cast<size_t>(n));
    // A peek leaves the bytes in place, so the next call gets the same ones again. A plain read
    // takes them off the front.
    if (!peek) s.incoming.erase(0, static_cast<size_t>(n));
    return n;
}
int FakeSend(NET_SOCKET socket, const void* data, int size)
{
    FakeSocket& s = Fake.sockets[socket];
    int n = size;
    // Each call uses up one limit, whether it sends or is refused. With {2, -1} the first call
    // takes two bytes, the second is refused, and from the third on the list is empty and whole
    // sends pass. A limit of 0 is a send that took nothing but did not fail.
    if (!s.sendLimits.empty()) {
        const int limit = s.sendLimits.front();
        s.sendLimits.pop_front();
        if (limit < 0) return -1;
        n = std::min(limit, size);
    }
    s.wire.append(static_cast<const char*>(data), static_cast<size_t>(n));
    return n;
}
// The peers come out in the order the test queued them. With an empty queue the result is
// NET_INVALID_SOCKET, and the library then finds the would-block code in LastError.
NET_SOCKET FakeAccept(NET_SOCKET, int, NET_PEER* peer)
{
    if (Fake.acceptQueue.empty()) return NET_INVALID_SOCKET;
    const NET_SOCKET socket = Fake.acceptQueue.front();
    Fake.acceptQueue.pop_front();
    peer->port = 40000;
    return socket;
}
int FakeSelect(NET_SOCKET socket, int events)
{
    Fake.sockets[socket].selected = events;
    return 0;
}
NET_SOCKET FakeConnect(const unsigned char*, int)
{
    const NET_SOCKET socket = Fake.nextSocket++;
    // The index expression alone creates the entry. The connection itself isn't up yet: it
    // completes only when the test dispatches NET_EVENT_CONNECT for this socket.
    Fake.sockets[socket];
    return socket;
}
int FakeResolve(const char*, unsigned char address[4])
{
    address[0] = 127, address[1] = 0, address[2] = 0, address[3] = 1;
    return 0;
}
// The number is fixed, so the tests can address accept notifications to socket 7 and look for its
// close under the same number.
NET_SOCKET FakeListen(const unsigned char*, int) { return 7; }
int FakeLocalPort(NET_SOCKET) { return 5555; }
void FakeClose(NET_SOCKET socket) { Fake.sockets[socket].closed = true; }

NETWORK_SOCKET_FUNCS MakeFakeFuncs()
{
    NETWORK_SOCKET_FUNCS funcs = {};
    funcs.Start = FakeStart;
    funcs.End = FakeEnd;
    funcs.PumpWindow = FakePump;
    funcs.LastError = FakeLastError;
    funcs.Recv = FakeRecv;
    funcs.Send = FakeSend;
    funcs.Accept = FakeAccept;
    funcs.SelectEvents = FakeSelect;
    funcs.Connect = FakeConnect;
    funcs.ResolveHost = FakeResolve;
    funcs.Listen = FakeListen;
    funcs.LocalPort = FakeLocalPort;
    funcs.Close = FakeClose;
    return funcs;
}
// The library is given the address of this table, so it lives at namespace scope and outlasts each
// test that uses it.
const NETWORK_SOCKET_FUNCS FakeFuncs = MakeFakeFuncs();

// Builds what goes over the wire for one message: the payload length in four bytes, lowest first,
// then the payload. A length of 1001 (0x3E9) becomes E9 03 00 00, and an empty message is four
// zero bytes.
std::string Frame(const std::string& payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i));
    return out + payload;
}

// Neighbouring bytes differ by 7 modulo 256, so a lost, doubled or shifted byte shows up in a
// comparison. Seed 1 gives 1, 8, 15 and so on. Seeds that are 256 apart give the same bytes.
std::string Pattern(int n, int seed)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((i * 7 + seed) & 0xFF);
    return s;
}

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fake = FakeLayer();
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        // Taken after the log has started, so what the log holds by then belongs to the baseline
        // and TearDown compares only what came later.
        allocBefore = GetAllocCount();
        SetNetworkSocketFuncs(&FakeFuncs);
        // The maximum message size is a setting of the library, not of a handle, so a value set by
        // one test would carry over into the next.
        ASSERT_EQ(SetNetWorkMaxMessageSize(NETWORK_DEFAULT_MAX_MESSAGE), 0);
    }
    void TearDown() override
    {
        // The allocation and receive limits are lifted here as well, because a test that stops at
        // a failed ASSERT never reaches its own line that lifts them.
        SetAllocSizeLimit(0);
        ASSERT_EQ(SetNetWorkReceiveLimit(0), 0);
        // This must come before the fake functions are taken away, since ending closes the open
        // sockets through them, and before the allocation count is compared, since it frees the
        // records.
        EndNetwork();
        SetNetworkSocketFuncs(nullptr);
        EXPECT_EQ(GetAllocCount(), allocBefore); // records and queues all freed
        SetLogFolder("");
    }
    std::string Log() const { return ZorvikTest::ReadFileBytes(dir.File("Log.txt")); }

    // A connected handle and its socket.
    int Connected(NET_SOCKET* socket)
    {
        const int handle = ConnectNetWork("127.0.0.1", 5000);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning int can't do.
        EXPECT_GE(handle, 0);
        *socket = GetNetworkData(handle)->socket;
        // A connect call only starts the connection. The two notifications below stand for what
        // Winsock posts once it is up: connected, then ready for writing.
        HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, *socket, NET_EVENT_CONNECT);
        HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, *socket, NET_EVENT_WRITE);
        EXPECT_EQ(IsNetWorkConnected(handle), 1);
        return handle;
    }
    // The bytes are in the socket before the notification is dispatched, as with a real one. The
    // library may take only part of them, when a limit or its budget stops it, and the rest stays
    // in incoming.
    void Arrive(NET_SOCKET socket, const std::string& bytes)
    {
        Fake.sockets[socket].incoming += bytes;
        HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_READ);
    }
    static std::string Read(int handle)
    {
        const int length = GetNetWorkMessageLength(handle);
        // A negative length means no whole message is waiting. The marker text keeps that apart
        // from a message of length 0, which is read and returned as "".
        if (length < 0) return "<none>";
        std::string out(static_cast<size_t>(length), '\0');
        EXPECT_EQ(ReadNetWorkMessage(handle, length > 0 ? &out[0] : out.data(), length), length);
        return out;
    }

    ZorvikTest::TempDir dir;
    int allocBefore = 0;
};

} // namespace

// ---- Receiving ------------------------------------------------------------------

TEST_F(NetworkTest, LengthSplitOverTwoSegmentsWaitsForTheRest)
{
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    const std::string frame = Frame("hello");
    Arrive(socket, frame.substr(0, 2));
    EXPECT_EQ(GetNetWorkMessageLength(handle), -1);
    // Two of the four length bytes are in. They must be kept for the next read, but no payload
    // size may be derived from them yet.
    EXPECT_EQ(GetNetworkData(handle)->receiveRemaining, 0); // still waiting for a length
    EXPECT_EQ(GetNetWorkDataLength(handle), 0);
    Arrive(socket, frame.substr(2));
    EXPECT_EQ(Read(handle), "hello");
}

TEST_F(NetworkTest, MessagesInOneSegmentAreAllReceivedInOneCall)
{
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    Arrive(socket, Frame("first") + Frame("") + Frame("third one"));
    // 5 + 0 + 9 payload bytes. The length fields aren't counted, and the empty message adds
    // nothing to the total though it is still a message of its own.
    EXPECT_EQ(GetNetworkData(handle)->receivedTotal, 14);
    EXPECT_EQ(GetNetWorkDataLength(handle), 14);
    EXPECT_EQ(Read(handle), "first");
    EXPECT_EQ(Read(handle), "");
    EXPECT_EQ(Read(handle), "third one");
    EXPECT_EQ(Read(handle), "<none>");
    EXPECT_EQ(GetNetWorkDataLength(handle), 0);
}

TEST_F(NetworkTest, MessageThatWrapsInTheReceiveQueueIsWrittenInTwoPieces)
{
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    Arrive(socket, Frame(Pattern(600, 1))); // the queue grows to 1600 bytes
    EXPECT_EQ(Read(handle), Pattern(600, 1));
    // A reference and not a copy, so the checks after the next arrival see the queue as it is
    // then.
    const RingBuffer& queue = GetNetworkData(handle)->receiveQueue;
    ASSERT_EQ(queue.capacity, 1600);

    Arrive(socket, Frame(Pattern(1200, 2))); // 1000 bytes at the tail, 200 at the head
    // The unchanged capacity shows that the message wrapped. Had the queue grown instead, the text
    // would read back just as well and the split write would go untested.
    EXPECT_EQ(queue.capacity, 1600);
    EXPECT_EQ(queue.end, 200);
    EXPECT_EQ(Read(handle), Pattern(1200, 2));
}

TEST_F(NetworkTest, AnyCuttingOfTheStreamGivesTheSameMessages)
{
    // The seed is fixed and the standard defines the engine's sequence, so a failing round comes
    // back with the same sizes and cuts on the next run.
    std::mt19937 random(21);
    for (int round = 0; round < 20; ++round) {
        NET_SOCKET socket;
        const int handle = Connected(&socket);
        std::vector<std::string> sent;
        std::string stream;
        for (int i = 0; i < 30; ++i) {
            sent.push_back(Pattern(static_cast<int>(random() % 3000), i));
            stream += Frame(sent.back());
        }
        std::vector<std::string> got;
        for (size_t at = 0; at < stream.size();) {
            // Pieces of 1 to 2500 bytes against messages of 0 to 2999: a cut can fall inside a
            // length field or a payload, and one piece can hold several messages.
            const size_t piece = std::min(stream.size() - at, static_cast<size_t>(1 + random() % 2500));
            Arrive(socket, stream.substr(at, piece));
            at += piece;
            // Reading after only about half the pieces lets messages pile up in between, so the
            // queue is written to while empty as well as while partly full.
            if (random() % 2)
                while (GetNetWorkMessageLength(handle) >= 0) got.push_back(Read(handle));
        }
        while (GetNetWorkMessageLength(handle) >= 0) got.push_back(Read(handle));
        ASSERT_EQ(got, sent) << "round " << round;
        ASSERT_EQ(CloseNetWork(handle), 0);
    }
}

TEST_F(NetworkTest, PeerClosingMidMessageKeepsWholeMessagesThenReleases)
{
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    Arrive(socket, Frame("whole"));
    // Bytes still in the socket when the close is reported are read first.
    Fake.sockets[socket].incoming += Frame("late") + Frame("cut short").substr(0, 7);
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_CLOSE);
    EXPECT_EQ(IsNetWorkConnected(handle), 0);
    // "whole" and "late" make 5 + 4. The third frame was cut after its length and three payload
    // bytes.
    EXPECT_EQ(GetNetWorkDataLength(handle), 9); // the cut message is no message
    EXPECT_EQ(Read(handle), "whole");

    PumpNetworkMessages(1); // a message still waits: the handle stays
    ASSERT_NE(GetNetworkData(handle), nullptr);
    EXPECT_FALSE(Fake.sockets[socket].closed);
    EXPECT_EQ(Read(handle), "late");
    EXPECT_EQ(Read(handle), "<none>");
}

TEST_F(NetworkTest, ClosedHandleIsReleasedOnceItsMessagesWereRead)
{
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    // The second frame ends after its length and one byte. It can never be completed, so it must
    // not keep the handle alive once "last words" has been read.
    Arrive(socket, Frame("last words") + Frame("half").substr(0, 5));
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_CLOSE);
    EXPECT_EQ(QueueNetWorkMessage(handle, "reply", 5), -1); // nobody to send it to
    PumpNetworkMessages(1);
    ASSERT_NE(GetNetworkData(handle), nullptr);
    EXPECT_EQ(Read(handle), "last words");
    PumpNetworkMessages(1);
    EXPECT_EQ(GetNetworkData(handle), nullptr);
    EXPECT_EQ(IsNetWorkConnected(handle), -1);
    EXPECT_TRUE(Fake.sockets[socket].closed);
}

TEST_F(NetworkTest, LengthAboveTheMaximumClosesOnlyThatConnection)
{
    ASSERT_EQ(SetNetWorkMaxMessageSize(1000), 0);
    NET_SOCKET hostileSocket, goodSocket;
    const int hostile = Connected(&hostileSocket);
    const int good = Connected(&goodSocket);
    const int allocated = GetAllocTotalSize();

    // Only the four length bytes are sent. They claim 1001 bytes, one more than allowed, so the
    // refusal has to come from the length alone.
    std::string header = Frame(std::string(1001, 'x')).substr(0, 4);
    Arrive(hostileSocket, header);
    EXPECT_LT(GetAllocTotalSize() - allocated, 1000); // nothing reserved for the claimed length
    EXPECT_NE(Log().find("受信したメッセージの長さ 1001 byte が上限の 1000 byte を超えているため接続を切断します"),
              std::string::npos);
    EXPECT_EQ(IsNetWorkConnected(hostile), -1);

    // Exactly the maximum is still accepted, and this connection goes on working although the
    // other one was dropped.
    Arrive(goodSocket, Frame(std::string(1000, 'y')));
    PumpNetworkMessages(1);
    EXPECT_EQ(GetNetworkData(hostile), nullptr);
    EXPECT_TRUE(Fake.sockets[hostileSocket].closed);
    EXPECT_EQ(Read(good), std::string(1000, 'y'));

    // A length with the top bit set is no negative size.
    NET_SOCKET thirdSocket;
    const int third = Connected(&thirdSocket);
    Arrive(thirdSocket, std::string("\xff\xff\xff\xff", 4));
    EXPECT_EQ(IsNetWorkConnected(third), -1);
}

TEST_F(NetworkTest, LongMessageStorageGrowsWithTheBytesThatArrived)
{
    ASSERT_EQ(SetNetWorkMaxMessageSize(8 * 1024 * 1024), 0);
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    const std::string payload = Pattern(3 * 1024 * 1024 + 5, 9);
    const std::string frame = Frame(payload);
    // The first 100 bytes bring the length and 96 bytes of payload. The length already claims more
    // than 3 MiB, yet the storage has to stay near what really came in.
    Arrive(socket, frame.substr(0, 100));
    EXPECT_LT(GetNetworkData(handle)->receiveQueue.capacity, 100 * 1024);
    Arrive(socket, frame.substr(100));
    EXPECT_EQ(Read(handle), payload);
}

TEST_F(NetworkTest, ReadNotificationForUnknownSocketIsLogged)
{
    NET_SOCKET socket;
    // The handle isn't needed, only a live connection, so that the search for socket 4242 has a
    // handle to pass over.
    Connected(&socket);
    EXPECT_EQ(HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, 4242, NET_EVENT_READ), 0);
    EXPECT_NE(Log().find("通信エラー No.1\r\n"), std::string::npos);
}

TEST_F(NetworkTest, ReadNotificationDuringAnotherReceiveIsServedByThePump)
{
    NET_SOCKET first, second;
    const int a = Connected(&first);
    const int b = Connected(&second);
    // The second socket's notification is dispatched while the first is
    // being read; it must not be lost.
    Fake.sockets[second].incoming = Frame("for b");
    // FakePump runs this while the library is receiving for the first socket, which is how a
    // notification gets dispatched inside another receive.
    Fake.duringPump = [&] { HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, second, NET_EVENT_READ); };
    Arrive(first, Frame("for a"));
    EXPECT_EQ(Read(a), "for a");
    // Nothing was read for the second connection inside the first one's receive. The notification
    // was only remembered, and the pump below does the reading.
    EXPECT_EQ(GetNetWorkMessageLength(b), -1);
    PumpNetworkMessages(1);
    EXPECT_EQ(Read(b), "for b");
}

// ---- Sending ----------------------------------------------------------------------

TEST_F(NetworkTest, SendStoppedAfterTwoLengthBytesResumesWithTheOtherTwo)
{
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    FakeSocket& s = Fake.sockets[socket];
    s.sendLimits = {2, -1};
    ASSERT_EQ(QueueNetWorkMessage(handle, "payload", 7), 0);
    EXPECT_EQ(s.wire, ""); // queued messages go out at the pump
    PumpNetworkMessages(1);
    EXPECT_EQ(s.wire, Frame("payload").substr(0, 2));
    // Two of the four length bytes are out. Sending must go on with the third one, as a length
    // started afresh would shift everything after it on the wire.
    EXPECT_EQ(GetNetworkData(handle)->headerRemaining, 2);

    ASSERT_EQ(QueueNetWorkMessage(handle, "next", 4), 0);
    PumpNetworkMessages(1); // the socket refused: the write notification resumes
    // The limits are used up, so a send tried now would have gone through whole. The wire still
    // being at two bytes shows that the pump made no attempt while it waits for the write
    // notification.
    EXPECT_EQ(s.wire.size(), 2u);
    EXPECT_TRUE(s.sendLimits.empty());
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_WRITE);
    EXPECT_EQ(s.wire, Frame("payload") + Frame("next"));
    EXPECT_EQ(GetNetWorkSendQueueLength(handle), 0);
}

TEST_F(NetworkTest, AnyRunOfPartialSendsPutsExactFramesOnTheWire)
{
    std::mt19937 random(9);
    for (int round = 0; round < 20; ++round) {
        NET_SOCKET socket;
        const int handle = Connected(&socket);
        FakeSocket& s = Fake.sockets[socket];
        std::string expected;
        for (int i = 0; i < 25; ++i) {
            s.sendLimits.clear();
            for (int k = 0; k < 4; ++k) s.sendLimits.push_back(random() % 3 == 0 ? -1 : static_cast<int>(random() % 700));
            // The closing refusal stops a pass of sending before the list runs empty, because an
            // empty list would let everything through at once.
            s.sendLimits.push_back(-1);
            // Now and then one long enough to go out straight from the queue.
            const int size = random() % 10 == 0 ? 70000 + static_cast<int>(random() % 70000) : static_cast<int>(random() % 2000);
            const std::string payload = Pattern(size, i + round);
            expected += Frame(payload);
            ASSERT_EQ(QueueNetWorkMessage(handle, payload.data(), static_cast<int>(payload.size())), 0);
            if (random() % 3 == 0) PumpNetworkMessages(1);
            if (random() % 2) HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_WRITE);
        }
        s.sendLimits.clear();
        // With the limits gone, one write notification must drain whatever the partial sends left,
        // so the wire can be compared with the complete expected stream.
        HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_WRITE);
        ASSERT_EQ(s.wire, expected) << "round " << round;
        ASSERT_EQ(CloseNetWork(handle), 0);
    }
}

TEST_F(NetworkTest, MessagesQueuedWhileConnectingGoOutOnceConnected)
{
    const int handle = ConnectNetWork("localhost", 5000);
    ASSERT_GE(handle, 0);
    const NET_SOCKET socket = GetNetworkData(handle)->socket;
    // 0 means there is no connection now but the handle is still good, here because it isn't up
    // yet. Queueing is allowed in this state, while nothing may be sent.
    EXPECT_EQ(IsNetWorkConnected(handle), 0);
    ASSERT_EQ(QueueNetWorkMessage(handle, "early", 5), 0);
    EXPECT_EQ(Fake.sockets[socket].wire, "");
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_CONNECT);
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_WRITE);
    EXPECT_EQ(Fake.sockets[socket].wire, Frame("early"));
}

TEST_F(NetworkTest, FailedConnectIsReleasedByThePump)
{
    const int handle = ConnectNetWork("127.0.0.1", 5000);
    const NET_SOCKET socket = GetNetworkData(handle)->socket;
    // The notification carries the event in its low 16 bits and the error code in the high 16.
    // 10061 is Winsock's WSAECONNREFUSED, and the log line below must show the same number.
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_CONNECT | (10061u << 16));
    EXPECT_EQ(IsNetWorkConnected(handle), -1);
    EXPECT_NE(Log().find("ネットワークログ。接続に失敗しました[10061]"), std::string::npos);
    PumpNetworkMessages(1);
    EXPECT_EQ(GetNetworkData(handle), nullptr);
    EXPECT_TRUE(Fake.sockets[socket].closed);
}

// ---- Accepting ----------------------------------------------------------------------

TEST_F(NetworkTest, AcceptedPeerThatSendsNothingHoldsNoQueueStorage)
{
    ASSERT_EQ(ListenNetWork(0, nullptr), 0);
    EXPECT_EQ(GetListenNetWorkPort(), 5555);
    Fake.acceptQueue = {31, 32};
    const int allocated = GetAllocTotalSize();
    EXPECT_EQ(HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, 7, NET_EVENT_ACCEPT), 1);
    EXPECT_EQ(HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, 7, NET_EVENT_ACCEPT), 1);
    // The equality is exact: two handle records and not a byte more, so the queues get their
    // storage only when there is data for them.
    EXPECT_EQ(GetAllocTotalSize() - allocated, 2 * static_cast<int>(HandleRecordBlockSize(sizeof(NetworkData))));
    EXPECT_EQ(Fake.sockets[31].selected, NET_EVENT_READ | NET_EVENT_WRITE | NET_EVENT_CLOSE);

    const int first = TakeAcceptedNetWork();
    const int second = TakeAcceptedNetWork();
    EXPECT_EQ(TakeAcceptedNetWork(), -1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(GetNetworkData(first)->socket, 31u); // oldest first
    EXPECT_EQ(GetNetworkData(second)->socket, 32u);
    EXPECT_EQ(IsNetWorkConnected(first), 1);
    EXPECT_EQ(GetNetworkData(first)->peer.port, 40000);

    // An accept notification with nothing to accept loses no handle.
    EXPECT_EQ(HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, 7, NET_EVENT_ACCEPT), -1);
    EXPECT_NE(Log().find("ネットワークログ。acceptに失敗しました[10035]"), std::string::npos);
    EXPECT_EQ(TakeAcceptedNetWork(), -1);
}

TEST_F(NetworkTest, EndReleasesEveryHandleAndLogs)
{
    ASSERT_EQ(ListenNetWork(0, "0.0.0.0"), 0);
    // A second listen is refused while the first is active.
    EXPECT_EQ(ListenNetWork(0, nullptr), -1);
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    // The unsent message gives the handle send storage, so the allocation count in TearDown also
    // covers a queue that was still full at the end.
    ASSERT_EQ(QueueNetWorkMessage(handle, "x", 1), 0);
    // TearDown calls this again, so ending a network that has already ended has to be harmless.
    EndNetwork();
    EXPECT_TRUE(Fake.sockets[socket].closed);
    EXPECT_TRUE(Fake.sockets[7].closed);
    const std::string log = Log();
    const size_t begin = log.find("ネットワーク関連の終了処理を行います \r\n");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_NE(log.find("ネットワーク関連の終了処理は完了しました\r\n", begin), std::string::npos);
}

TEST_F(NetworkTest, BadArgumentsAreRefused)
{
    EXPECT_EQ(ListenNetWork(0, "127.0.0"), -1);
    EXPECT_EQ(ListenNetWork(0, "256.0.0.1"), -1);
    EXPECT_EQ(ListenNetWork(70000, nullptr), -1);
    EXPECT_EQ(ConnectNetWork("127.0.0.1", -1), -1);
    EXPECT_EQ(SetNetWorkMaxMessageSize(-1), -1);
    EXPECT_EQ(SetNetWorkMaxMessageSize(NETWORK_MAX_MESSAGE_LIMIT + 1), -1);
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    EXPECT_EQ(QueueNetWorkMessage(handle, nullptr, 3), -1);
    // No handle with this number was opened, so the call must fail without touching the one that
    // exists.
    EXPECT_EQ(QueueNetWorkMessage(handle + 1, "x", 1), -1);
    Arrive(socket, Frame("too long"));
    char small[4];
    // The buffer holds 4 bytes and the message has 8. The call fails as a whole: no part is handed
    // out and the message stays at the front of the queue.
    EXPECT_EQ(ReadNetWorkMessage(handle, small, 4), -1);
    EXPECT_EQ(GetNetWorkMessageLength(handle), 8); // still there
}

// ---- A peer faster than the program -------------------------------------------------

namespace {

const int MIB = 1024 * 1024;

// Message i of a stream: its number, then a pattern of its own.
std::string Numbered(int i, int size)
{
    std::string payload = Pattern(size, i);
    for (int k = 0; k < 4; ++k) payload[static_cast<size_t>(k)] = static_cast<char>(i >> (8 * k));
    return payload;
}

std::string NumberedStream(int count, int size)
{
    std::string stream;
    for (int i = 0; i < count; ++i) stream += Frame(Numbered(i, size));
    return stream;
}

} // namespace

TEST_F(NetworkTest, FastPeerIsHeldBackAtTheReceiveLimitAndLosesNothing)
{
    ASSERT_EQ(SetNetWorkMaxMessageSize(MIB), 0);
    EXPECT_EQ(GetNetWorkReceiveLimit(), 4 * MIB); // four messages of the maximum size
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    const int count = 40;
    const std::string stream = NumberedStream(count, MIB);
    const int allocated = GetAllocTotalSize();
    Arrive(socket, stream);
    // The peer closes too: the close must not cut the messages still waiting
    // in the socket.
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_CLOSE);
    // Less than 6 MiB may have left the socket: the limit of 4 MiB plus room for the message under
    // way and the last read.
    EXPECT_GT(Fake.sockets[socket].incoming.size(), stream.size() - 6u * MIB); // the rest waits in the socket
    // A few pumps let the receive settle at its limit. Only then is the amount noted that the next
    // five pumps must leave unchanged.
    for (int pump = 0; pump < 3; ++pump) PumpNetworkMessages(1);
    const size_t inSocket = Fake.sockets[socket].incoming.size();
    for (int pump = 0; pump < 5; ++pump) PumpNetworkMessages(1);
    EXPECT_EQ(Fake.sockets[socket].incoming.size(), inSocket); // nobody read, nothing more taken
    EXPECT_LE(GetNetWorkDataLength(handle), 4 * MIB);
    EXPECT_LT(GetAllocTotalSize() - allocated, 7 * MIB);

    int read = 0;
    // The program reads what is there, and each pump then refills the queue from the socket up to
    // the limit. The count of 1000 only keeps a stalled receive from looping forever.
    for (int pump = 0; pump < 1000 && read < count; ++pump) {
        while (GetNetWorkMessageLength(handle) >= 0) {
            ASSERT_EQ(Read(handle), Numbered(read, MIB)) << "message " << read;
            ++read;
        }
        // The close has long been reported, but the handle must live on while messages are still
        // in the socket and not just while some are in the queue.
        ASSERT_NE(GetNetworkData(handle), nullptr) << "released with " << count - read << " messages unread";
        PumpNetworkMessages(1);
    }
    EXPECT_EQ(read, count);
    PumpNetworkMessages(1);
    EXPECT_EQ(GetNetworkData(handle), nullptr); // released once every message was read
}

TEST_F(NetworkTest, OnePumpTakesABoundedAmountFromAFastPeer)
{
    ASSERT_EQ(SetNetWorkMaxMessageSize(MIB), 0);
    // The limit is far above the 40 MiB of the stream, so the only thing that can hold a pump back
    // here is its own budget.
    ASSERT_EQ(SetNetWorkReceiveLimit(256 * MIB), 0);
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    const int count = 40;
    const std::string stream = NumberedStream(count, MIB);
    Arrive(socket, stream);
    size_t left = Fake.sockets[socket].incoming.size();
    EXPECT_GE(left, stream.size() - NETWORK_PUMP_RECEIVE_BUDGET - 64 * 1024);
    int pumps = 0;
    while (left > 0 && pumps < 100) {
        PumpNetworkMessages(1);
        ++pumps;
        const size_t now = Fake.sockets[socket].incoming.size();
        // The 64 KiB leave room for the last socket read, which may start just under the budget
        // and end beyond it.
        ASSERT_LE(left - now, static_cast<size_t>(NETWORK_PUMP_RECEIVE_BUDGET) + 64 * 1024) << "pump " << pumps;
        left = now;
    }
    EXPECT_GE(pumps, 9);
    for (int i = 0; i < count; ++i) ASSERT_EQ(Read(handle), Numbered(i, MIB)) << "message " << i;
}

TEST_F(NetworkTest, ReceiveLimitSetting)
{
    EXPECT_EQ(GetNetWorkReceiveLimit(), 4 * NETWORK_DEFAULT_MAX_MESSAGE);
    ASSERT_EQ(SetNetWorkMaxMessageSize(1000), 0);
    EXPECT_EQ(GetNetWorkReceiveLimit(), 4000);
    ASSERT_EQ(SetNetWorkMaxMessageSize(NETWORK_MAX_MESSAGE_LIMIT), 0);
    // Four times the largest allowed message would be beyond the highest limit, so the derived
    // value is capped there.
    EXPECT_EQ(GetNetWorkReceiveLimit(), NETWORK_RECEIVE_LIMIT_MAX);
    ASSERT_EQ(SetNetWorkReceiveLimit(12345), 0);
    // A limit set by hand replaces the derived one, and the two refused calls below must leave it
    // as it is.
    EXPECT_EQ(GetNetWorkReceiveLimit(), 12345);
    EXPECT_EQ(SetNetWorkReceiveLimit(-1), -1);
    EXPECT_EQ(SetNetWorkReceiveLimit(NETWORK_RECEIVE_LIMIT_MAX + 1), -1);
    EXPECT_EQ(GetNetWorkReceiveLimit(), 12345);
    EXPECT_NE(Log().find("受信データの上限 -1 byte は設定できません"), std::string::npos);

    // Under a limit smaller than a message, the message under way is still
    // completed, and the next one waits until the program read.
    ASSERT_EQ(SetNetWorkMaxMessageSize(NETWORK_DEFAULT_MAX_MESSAGE), 0);
    ASSERT_EQ(SetNetWorkReceiveLimit(100), 0);
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    const int size = 300 * 1024; // more than one socket read takes
    Arrive(socket, Frame(Pattern(size, 1)) + Frame(Pattern(size, 2)) + Frame(Pattern(size, 3)));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(GetNetWorkDataLength(handle), size) << "message " << i;
        // The pump finds 300 KiB waiting against a limit of 100 bytes and must take nothing more.
        // Only the pump after the read may bring in the next message.
        PumpNetworkMessages(1);
        EXPECT_EQ(GetNetWorkDataLength(handle), size) << "message " << i;
        ASSERT_EQ(Read(handle), Pattern(size, i));
        PumpNetworkMessages(1);
    }
}

// ---- A close reported inside another receive ------------------------------------------

TEST_F(NetworkTest, CloseReportedInsideAnotherReceiveKeepsTheLastMessages)
{
    NET_SOCKET first, second;
    const int a = Connected(&first);
    const int b = Connected(&second);
    // The second peer's last message and its close are dispatched while the
    // first connection is being read.
    Fake.sockets[second].incoming = Frame("last words of b");
    Fake.duringPump = [&] { HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, second, NET_EVENT_CLOSE); };
    Arrive(first, Frame("for a"));
    EXPECT_EQ(Read(a), "for a");
    PumpNetworkMessages(1);
    // The second pump checks that the handle survives with its message unread, since the first may
    // have been busy with the receive that was put off.
    PumpNetworkMessages(1);
    ASSERT_NE(GetNetworkData(b), nullptr);
    EXPECT_EQ(IsNetWorkConnected(b), 0);
    EXPECT_EQ(Read(b), "last words of b");
    PumpNetworkMessages(1);
    EXPECT_EQ(GetNetworkData(b), nullptr);

    // A connection's own close, dispatched inside its own receive.
    Fake.sockets[first].incoming = Frame("one") + Frame("two");
    Fake.duringPump = [&] { HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, first, NET_EVENT_CLOSE); };
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, first, NET_EVENT_READ);
    PumpNetworkMessages(1);
    PumpNetworkMessages(1);
    ASSERT_NE(GetNetworkData(a), nullptr);
    EXPECT_EQ(Read(a), "one");
    EXPECT_EQ(Read(a), "two");
    PumpNetworkMessages(1);
    EXPECT_EQ(GetNetworkData(a), nullptr);
}

// ---- Storage ----------------------------------------------------------------------------

TEST_F(NetworkTest, ReceiveStorageThatCannotGrowLosesTheConnectionAndHandsOutNoLength)
{
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    Arrive(socket, Frame(Pattern(100, 1)) + Frame(Pattern(100, 2)));
    // This leaves 256 KiB to allocate, too little for the 1 MiB message that follows, so the
    // receive queue fails while growing.
    SetAllocSizeLimit(GetAllocTotalSize() + 256 * 1024);
    Arrive(socket, Frame(Pattern(MIB, 3)));
    SetAllocSizeLimit(0);
    EXPECT_NE(Log().find("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ 1048576 byte)"),
              std::string::npos);
    EXPECT_EQ(GetNetWorkMessageLength(handle), -1);
    // With 200 bytes there is room for either of the 100-byte messages, so the refusal below can't
    // come from a short buffer. The lost connection gives up the whole messages it still held.
    char buffer[200];
    EXPECT_EQ(ReadNetWorkMessage(handle, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(GetNetWorkDataLength(handle), 0);
    EXPECT_EQ(IsNetWorkConnected(handle), -1);
    PumpNetworkMessages(1);
    EXPECT_EQ(GetNetworkData(handle), nullptr);
    EXPECT_TRUE(Fake.sockets[socket].closed);
}

TEST_F(NetworkTest, QueueingWithoutMemoryFailsThatCallOnly)
{
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    FakeSocket& s = Fake.sockets[socket];
    s.sendLimits = {-1}; // the socket is full: the messages wait in the queue
    ASSERT_EQ(QueueNetWorkMessage(handle, "first", 5), 0);
    ASSERT_EQ(QueueNetWorkMessage(handle, "second", 6), 0);
    PumpNetworkMessages(1);
    EXPECT_EQ(s.wire, "");

    SetAllocSizeLimit(GetAllocTotalSize() + 1000);
    const std::string big = Pattern(100000, 4);
    EXPECT_EQ(QueueNetWorkMessage(handle, big.data(), static_cast<int>(big.size())), -1);
    SetAllocSizeLimit(0);
    EXPECT_NE(Log().find("送信データを保存するリングバッファのリサイズに失敗しました(データサイズ 100000 byte)"),
              std::string::npos);
    EXPECT_EQ(IsNetWorkConnected(handle), 1);
    // 5 + 6 payload bytes, without the length fields. The failed call must leave nothing behind,
    // not even a length, or the frames after it would be misread.
    EXPECT_EQ(GetNetWorkSendQueueLength(handle), 11);
    ASSERT_EQ(QueueNetWorkMessage(handle, "third", 5), 0);
    HandleSocketEvent(nullptr, WM_NETWORK_SOCKET, socket, NET_EVENT_WRITE);
    EXPECT_EQ(s.wire, Frame("first") + Frame("second") + Frame("third"));
}

TEST_F(NetworkTest, DrainedReceiveQueueGivesItsStorageBack)
{
    ASSERT_EQ(SetNetWorkMaxMessageSize(MIB), 0);
    NET_SOCKET socket;
    const int handle = Connected(&socket);
    const int allocated = GetAllocTotalSize();
    Arrive(socket, NumberedStream(3, MIB));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(handle), Numbered(i, MIB));
    const RingBuffer& queue = GetNetworkData(handle)->receiveQueue;
    EXPECT_GE(queue.capacity, 3 * MIB);
    // These pumps run with an empty queue and no new data. The storage has to shrink within them,
    // from at least 3 MiB to 64 KiB or less.
    for (int pump = 0; pump < 70; ++pump) PumpNetworkMessages(1);
    EXPECT_LE(queue.capacity, 64 * 1024);
    EXPECT_LT(GetAllocTotalSize() - allocated, 70 * 1024);
    EXPECT_EQ(Read(handle), "<none>");

    // A queue in steady use keeps its storage from pump to pump.
    Arrive(socket, Frame(Numbered(7, MIB)));
    // The address is compared and not the capacity, because storage that was freed and allocated
    // again at the same size would otherwise go unnoticed.
    const unsigned char* storage = queue.data;
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(Read(handle), Numbered(round + 7, MIB));
        // The next message arrives before the pump, so the pump finds the queue in use each time.
        // The 100 rounds outnumber the 70 idle pumps above, so counting pumps alone would not be
        // enough reason to shrink.
        Arrive(socket, Frame(Numbered(round + 8, MIB)));
        PumpNetworkMessages(1);
        ASSERT_EQ(queue.data, storage) << "round " << round;
    }
}
