// ZrNetwork: network handles. TCP sockets driven by one notification per
// socket event; every transfer is framed as a 32-bit little-endian length
// followed by that many bytes, and the program sees only whole messages.
// Depends on ZrHandle (HTYPE_NETWORK, whose table lock is the network lock),
// ZrRingBuffer (the queues), ZrLog and the socket layer of
// ZrNetworkPlatform.h. Limits: IPv4 only; at most NETWORK_HANDLE_MAX
// handles; a received message longer than the maximum message size closes
// its connection; a connection holds at most its receive limit of received
// but unread bytes (more waits in the socket, so TCP holds the peer back)
// and takes at most NETWORK_PUMP_RECEIVE_BUDGET bytes a pump.
#ifndef ZR_NETWORK_H
#define ZR_NETWORK_H

#include "ZrHandle.h"
#include "ZrNetworkPlatform.h"
#include "ZrRingBuffer.h"

namespace Zorvik {

enum {
    NETWORK_HANDLE_MAX = 8192,
    NETWORK_DEFAULT_MAX_MESSAGE = 16 * 1024 * 1024,
    NETWORK_MAX_MESSAGE_LIMIT = 512 * 1024 * 1024,
    // Received but unread bytes a connection may hold: four messages of the
    // maximum size unless the program set a limit; at most 1 GiB.
    NETWORK_DEFAULT_RECEIVE_MESSAGES = 4,
    NETWORK_RECEIVE_LIMIT_MAX = 1024 * 1024 * 1024,
    // Bytes one connection receives between two pumps, so a fast peer
    // cannot keep a pump from returning.
    NETWORK_PUMP_RECEIVE_BUDGET = 4 * 1024 * 1024,
    // Events an accepted socket asks for: read, write and close.
    NETWORK_ACCEPTED_EVENTS = NET_EVENT_READ | NET_EVENT_WRITE | NET_EVENT_CLOSE
};

struct NetworkData {
    HandleHeader header;
    int closing;       // events are only remembered while set
    int valid;         // owns a usable socket
    int ipv6;
    int failed;        // released by the pump
    int connecting;    // until the connect notification
    int accepted;
    int closeReady;    // with !connected and autoRelease: released by the pump
    int handedOut;     // an accepted handle the program has taken
    int writable;      // the socket takes sends without waiting for a write event
    int framed;
    int autoRelease;
    NET_SOCKET socket;
    int receiveRemaining; // bytes of the current message still to come; 0 = waiting for a length
    RingBuffer receiveQueue;
    int receiveLength;
    int receivedTotal;    // bytes of whole messages waiting for the program
    RingBuffer sendQueue;
    int sendRemaining;    // bytes of the current outgoing message still to send
    int headerRemaining;  // bytes of the outgoing length not yet sent
    NET_PEER peer;
    int connected;
    int pendingRead;
    int pendingWrite;
    // Message boundaries beside the byte queues, 4 bytes per message.
    RingBuffer receiveLengths; // whole messages received, oldest first
    RingBuffer sendLengths;    // queued messages not yet begun
    unsigned char receiveHeader[4]; // the length being received, receiveHeaderBytes of it so far
    int receiveHeaderBytes;
    unsigned char sendHeader[4];
    int listening;
    int peerEnded;             // the close notification came
    int streamEnded;           // nothing more will arrive: the socket is read to its end
    int receivedThisPump;      // bytes received since the pump began its turn
    // The most each queue held at a pump since the queues were last fitted,
    // and the pumps since then (queues drained well below their storage give
    // it back).
    int queuePeaks[4];
    int pumpsSinceFit;
};

// Process-wide state, guarded by the network lock once the type is registered.
struct NETWORK_STATE {
    int started;
    int listenHandle;          // -1 when not listening
    int framingSetting;        // 0: framed
    int autoReleaseSetting;    // 0: dead handles are released by the pump
    int maxMessageSize;        // kept across the end, like every setting
    int receiveLimit;          // 0: NETWORK_DEFAULT_RECEIVE_MESSAGES messages of the maximum size
    int inRecv;                // RecvSocket and SendSocket never re-enter
    int inSend;                // themselves through the pump
    const NETWORK_SOCKET_FUNCS* funcs;
};
extern NETWORK_STATE NetworkState;

// The socket layer; null puts the platform's back (the tests install fakes).
void SetNetworkSocketFuncs(const NETWORK_SOCKET_FUNCS* funcs);

// Registers the handle type and starts the socket layer, once. 0 or -1.
int StartNetwork();
int EndNetwork();

// One socket notification (message WM_NETWORK_SOCKET; low word of the event
// word the event, high word the error). 1, 0 for an unknown socket, or the
// accept result.
int HandleSocketEvent(void* window, int message, NET_SOCKET socket, uint32_t eventWord);
int AcceptNetWork();
int RecvSocket(int handle);
int SendSocket(int handle);
// Releases dead handles (release 1) and serves pending notifications. 0.
int PumpNetworkMessages(int release);

NetworkData* GetNetworkData(int handle);
const NETWORK_SOCKET_FUNCS* NetworkFuncs();
LOCK_RECORD* NetworkLock();
int NetworkMaxMessageSize();
int NetworkReceiveLimit();
// Whether the connection may take more bytes now: below its receive limit
// (or nothing whole waits, so the message under way must be completed) and
// within this pump's budget. The bytes it may take, 0 when none.
int NetworkReceiveAllowance(const NetworkData* record);
// The handle is ready for release once the peer closed, the socket was read
// to its end and the program read every whole message.
void UpdateCloseReady(NetworkData* record);
// Records how much the queues hold now, for the pump's fitting of their
// storage; called wherever they fill.
void NoteQueueUse(NetworkData* record);
// The network log line: text and the socket layer's last error code.
void WriteNetworkLog(const char* text);

} // namespace Zorvik

#endif
