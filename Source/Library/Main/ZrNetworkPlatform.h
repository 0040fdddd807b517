// ZrNetworkPlatform: what the network handles need of a socket layer. The
// binding owns the sockets and a window (or whatever the platform uses) that
// receives one notification per socket event and hands it to
// HandleSocketEvent. Windows/ZrNetworkWin.cpp drives WinSock through
// WSAAsyncSelect; Posix/ZrNetworkPosix.cpp declines (the host build has no
// message loop), and the host tests install a scripted table of their own.
// Every entry is filled by member name and none may be null.
#ifndef ZR_NETWORK_PLATFORM_H
#define ZR_NETWORK_PLATFORM_H

#include <stdint.h>

namespace Zorvik {

typedef uintptr_t NET_SOCKET;
const NET_SOCKET NET_INVALID_SOCKET = ~static_cast<NET_SOCKET>(0);

// The notification message and its event bits (low word of the event word;
// the high word carries the error code).
enum { WM_NETWORK_SOCKET = 0x505 };
enum {
    NET_EVENT_READ = 1,
    NET_EVENT_WRITE = 2,
    NET_EVENT_ACCEPT = 8,
    NET_EVENT_CONNECT = 16,
    NET_EVENT_CLOSE = 32
};

struct NET_PEER {
    int ipv6;
    unsigned char ipv4[4];
    uint16_t ipv6Words[8];
    uint16_t port;
};

struct NETWORK_SOCKET_FUNCS {
    // Starts the socket layer and the notification window. 0 or -1 (logged).
    int (*Start)();
    // Closes the window, waiting until it is gone, and ends the socket layer.
    void (*End)();
    // Dispatches pending notifications; at most maxMessages of them unless it
    // is 0. 0, or -1 once the window is gone.
    int (*PumpWindow)(int maxMessages);
    int (*LastError)();
    // Bytes read (peek leaves them queued), 0 once the peer ended the stream,
    // -1 on an error or when nothing is there yet.
    int (*Recv)(NET_SOCKET socket, void* buffer, int size, int peek);
    // Bytes taken, -1 on an error or when the socket takes nothing now.
    int (*Send)(NET_SOCKET socket, const void* data, int size);
    // Accepts one pending connection of a listening socket and fills *peer.
    NET_SOCKET (*Accept)(NET_SOCKET listener, int ipv6, NET_PEER* peer);
    // Asks for notifications of the NET_EVENT_* bits in events. 0 or -1.
    int (*SelectEvents)(NET_SOCKET socket, int events);
    // A non-blocking TCP socket whose connect to the IPv4 address (network
    // byte order in four bytes) is under way; its notifications are already
    // selected (read, write, connect, close).
    NET_SOCKET (*Connect)(const unsigned char address[4], int port);
    // The IPv4 address of a host name. 0 or -1.
    int (*ResolveHost)(const char* hostName, unsigned char address[4]);
    // A listening TCP socket bound to the address and port (0: any free
    // port), with accept notifications selected.
    NET_SOCKET (*Listen)(const unsigned char address[4], int port);
    // The local port a socket is bound to, -1 on failure.
    int (*LocalPort)(NET_SOCKET socket);
    // Shuts the socket down and closes it.
    void (*Close)(NET_SOCKET socket);
};

// The binding's table (never null).
const NETWORK_SOCKET_FUNCS* GetPlatformNetworkFuncs();

} // namespace Zorvik

#endif
