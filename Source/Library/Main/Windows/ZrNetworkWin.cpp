// ZrNetworkWin: the WinSock binding of network handles. Sockets report their
// events as WM_NETWORK_SOCKET messages (WSAAsyncSelect) to a message-only
// network window on the main thread, whose procedure hands them to
// HandleSocketEvent. Depends on ZrPlatformLibs (ws2_32 entry points, loaded
// at the library's start), ZrLibraryState (whether the library runs) and ZrLog.
// Limits: IPv4; names are resolved with gethostbyname.
#include "../ZrLibraryState.h"
#include "../ZrLog.h"
#include "../ZrNetwork.h"
#include "../ZrNetworkPlatform.h"
#include "ZrPlatformLibs.h"

#include <string.h>

namespace Zorvik {

// State shared by the window procedure, the pump and start and end; EndWinSock zeroes it all.
struct NETWORK_WIN_STATE {
    int winSockStarted;
    HWND window;
    // Set by WM_DESTROY while the window handle keeps its old value, so code that uses the window
    // checks both.
    int windowDestroyed;
    HINSTANCE instance;
};

static NETWORK_WIN_STATE NetWin;

static const char NETWORK_WINDOW_CLASS[] = "ZorvikNetworkWindow";

// ---- Network window -------------------------------------------------------------

static LRESULT CALLBACK NetworkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NETWORK_SOCKET:
        return HandleSocketEvent(window, static_cast<int>(message), static_cast<NET_SOCKET>(wParam),
                                 static_cast<uint32_t>(lParam));
    case WM_CLOSE:
        // DestroyWindow works only on the thread that made the window, which is why EndWinSock
        // posts WM_CLOSE instead of destroying it directly.
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        NetWin.windowDestroyed = 1;
        return 0;
    default:
        // Creation messages pass through here too; without the default answer to WM_NCCREATE,
        // CreateWindowExA would fail.
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

static int CreateNetworkWindow()
{
    NetWin.instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass;
    memset(&windowClass, 0, sizeof(windowClass));
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = NetworkWindowProc;
    windowClass.hInstance = NetWin.instance;
    windowClass.lpszClassName = NETWORK_WINDOW_CLASS;
    RegisterClassExA(&windowClass); // already registered by an earlier start is fine
    NetWin.windowDestroyed = 0;
    NetWin.window = CreateWindowExA(0, NETWORK_WINDOW_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    NetWin.instance, nullptr);
    return NetWin.window != nullptr ? 0 : -1;
}

// A limit of 0 drains the queue; with a limit of 3 and five messages waiting, two stay for the
// next call. The destroyed flag is tested before each peek because a dispatched message may have
// closed the window.
static int DispatchNetworkMessages(int maxMessages)
{
    MSG message;
    for (int dispatched = 0; (maxMessages == 0 || dispatched < maxMessages) && !NetWin.windowDestroyed &&
                             PeekMessageA(&message, NetWin.window, 0, 0, PM_REMOVE);
         ++dispatched) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

// ---- Socket layer -------------------------------------------------------------

static int HasWinSock()
{
    const PLATFORM_LIBS& w = PlatformLibs;
    return w.WSAStartup && w.WSACleanup && w.WSAAsyncSelect && w.WSAGetLastError && w.socket && w.connect &&
           w.bind && w.listen && w.accept && w.recv && w.send && w.closesocket && w.shutdown && w.htons &&
           w.ntohs && w.gethostbyname && w.getsockname;
}

static int StartWinSock()
{
    // Initialising is accepted as well, so networking can be started from within the library's own
    // start.
    if (!Library.Initialised && !Library.Initialising) {
        WriteLog("ライブラリの初期化前には通信を開始できません\n");
        return -1;
    }
    if (!HasWinSock()) {
        WriteLog("ws2_32.dll を読み込めなかったため通信は使えません\n");
        return -1;
    }
    WSADATA data;
    if (PlatformLibs.WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        WriteLog("WinSock の初期化に失敗しました\n");
        return -1;
    }
    NetWin.winSockStarted = 1;
    if (CreateNetworkWindow() == -1) {
        WriteLog("通信用のウインドウの作成に失敗しました\n");
        // Balances the successful WSAStartup; clearing the flag keeps a later EndWinSock from
        // calling WSACleanup a second time.
        PlatformLibs.WSACleanup();
        NetWin.winSockStarted = 0;
        return -1;
    }
    return 0;
}

// Closes the window first, then the class, then WinSock, since a class cannot be unregistered
// while a window of it exists. If nothing was started, the window and WSACleanup steps are
// skipped.
static void EndWinSock()
{
    if (NetWin.window != nullptr && !NetWin.windowDestroyed) {
        PostMessageA(NetWin.window, WM_CLOSE, 0, 0);
        while (!NetWin.windowDestroyed) {
            MSG message;
            // PeekMessage sees only windows of the calling thread. On another thread this finds
            // nothing, and the loop sleeps until the owner handles WM_CLOSE or the window is gone.
            if (!PeekMessageA(&message, NetWin.window, 0, 0, PM_REMOVE)) {
                // The window may be gone without our message (its thread ended).
                if (!IsWindow(NetWin.window)) break;
                Sleep(1);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    UnregisterClassA(NETWORK_WINDOW_CLASS, NetWin.instance);
    if (NetWin.winSockStarted && PlatformLibs.WSACleanup != nullptr) PlatformLibs.WSACleanup();
    memset(&NetWin, 0, sizeof(NetWin));
}

static int PumpNetworkWindow(int maxMessages)
{
    // -1 means there is no window to pump; an empty queue still gives 0.
    if (NetWin.window == nullptr || NetWin.windowDestroyed) return -1;
    return DispatchNetworkMessages(maxMessages);
}

static int LastWinSockError() { return PlatformLibs.WSAGetLastError != nullptr ? PlatformLibs.WSAGetLastError() : 0; }

// 0 means the peer closed its side in order. -1 also covers a non-blocking socket with no data
// yet, which LastWinSockError tells apart. With peek set, the bytes stay queued for the next read.
static int RecvBytes(NET_SOCKET socket, void* buffer, int size, int peek)
{
    const int got = PlatformLibs.recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), size, peek ? MSG_PEEK : 0);
    return got == SOCKET_ERROR ? -1 : got;
}

// May take fewer bytes than asked: if 1000 of 4000 are accepted, the caller has to send the other
// 3000 later.
static int SendBytes(NET_SOCKET socket, const void* data, int size)
{
    const int sent = PlatformLibs.send(static_cast<SOCKET>(socket), static_cast<const char*>(data), size, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

// Fills peer only on success. WinSock gives the new socket the listener's event selection, so read
// and write events need a SelectSocketEvents call of their own.
static NET_SOCKET AcceptSocket(NET_SOCKET listener, int ipv6, NET_PEER* peer)
{
    // An IPv4 listener gives a 16-byte address; the larger buffer fits either.
    sockaddr_in6 address;
    memset(&address, 0, sizeof(address));
    int length = ipv6 ? static_cast<int>(sizeof(sockaddr_in6)) : static_cast<int>(sizeof(sockaddr_in));
    const SOCKET socket = PlatformLibs.accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (socket == INVALID_SOCKET) return NET_INVALID_SOCKET;
    peer->ipv6 = ipv6;
    if (ipv6) {
        // Address bytes are copied in network order, while the port is turned to host order.
        memcpy(peer->ipv6Words, &address.sin6_addr, sizeof(peer->ipv6Words));
        peer->port = PlatformLibs.ntohs(address.sin6_port);
    } else {
        const sockaddr_in* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        memcpy(peer->ipv4, &v4->sin_addr, 4);
        peer->port = PlatformLibs.ntohs(v4->sin_port);
    }
    return static_cast<NET_SOCKET>(socket);
}

// Each call replaces the socket's earlier selection rather than adding to it, and also makes the
// socket non-blocking. The event bits go to WinSock unchanged.
static int SelectSocketEvents(NET_SOCKET socket, int events)
{
    return PlatformLibs.WSAAsyncSelect(static_cast<SOCKET>(socket), NetWin.window, WM_NETWORK_SOCKET, events) == 0 ? 0 : -1;
}

// The four address bytes are already in network order, as in 127, 0, 0, 1, so only the port is
// swapped: 80 (0x0050) is stored as 0x5000 on a little-endian machine.
static sockaddr_in MakeAddress(const unsigned char address[4], int port)
{
    sockaddr_in result;
    memset(&result, 0, sizeof(result));
    result.sin_family = AF_INET;
    result.sin_port = PlatformLibs.htons(static_cast<u_short>(port));
    memcpy(&result.sin_addr, address, 4);
    return result;
}

static void CloseSocket(NET_SOCKET socket)
{
    // Ends the sending side first, so the peer gets the queued data followed by an orderly end of
    // stream.
    PlatformLibs.shutdown(static_cast<SOCKET>(socket), SD_SEND);
    PlatformLibs.closesocket(static_cast<SOCKET>(socket));
}

// A valid handle means only that connecting has begun; the outcome arrives later as a
// NET_EVENT_CONNECT message, so the window must exist and be pumped.
static NET_SOCKET ConnectSocket(const unsigned char address[4], int port)
{
    const SOCKET socket = PlatformLibs.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return NET_INVALID_SOCKET;
    // Selecting first makes the socket non-blocking, so connect returns at once.
    const int events = NET_EVENT_READ | NET_EVENT_WRITE | NET_EVENT_CONNECT | NET_EVENT_CLOSE;
    const sockaddr_in target = MakeAddress(address, port);
    // WSAEWOULDBLOCK is the normal result of a non-blocking connect. The error is read straight
    // after the call, before another WinSock call can replace it.
    if (SelectSocketEvents(socket, events) == -1 ||
        (PlatformLibs.connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == SOCKET_ERROR &&
         PlatformLibs.WSAGetLastError() != WSAEWOULDBLOCK)) {
        PlatformLibs.closesocket(socket);
        return NET_INVALID_SOCKET;
    }
    return static_cast<NET_SOCKET>(socket);
}

// Blocks the calling thread until the lookup ends, and takes just the first IPv4 address.
static int ResolveHostName(const char* hostName, unsigned char address[4])
{
    const hostent* host = PlatformLibs.gethostbyname(hostName);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list[0] == nullptr)
        return -1;
    // The record belongs to WinSock and a later lookup may overwrite it, so the bytes are copied
    // out.
    memcpy(address, host->h_addr_list[0], 4);
    return 0;
}

static NET_SOCKET ListenSocket(const unsigned char address[4], int port)
{
    const SOCKET socket = PlatformLibs.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return NET_INVALID_SOCKET;
    const sockaddr_in local = MakeAddress(address, port);
    // The order matters: listen needs a bound socket. A failure at any step closes the socket, so
    // no handle leaks.
    if (PlatformLibs.bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == SOCKET_ERROR ||
        PlatformLibs.listen(socket, SOMAXCONN) == SOCKET_ERROR || SelectSocketEvents(socket, NET_EVENT_ACCEPT) == -1) {
        PlatformLibs.closesocket(socket);
        return NET_INVALID_SOCKET;
    }
    return static_cast<NET_SOCKET>(socket);
}

// Gives the port in host order, which is how to learn the one the system picked after ListenSocket
// was given port 0.
static int SocketLocalPort(NET_SOCKET socket)
{
    sockaddr_in local;
    int length = sizeof(local);
    if (PlatformLibs.getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&local), &length) ==
        SOCKET_ERROR)
        return -1;
    return PlatformLibs.ntohs(local.sin_port);
}

static NETWORK_SOCKET_FUNCS MakeWinSockFuncs()
{
    NETWORK_SOCKET_FUNCS funcs = {};
    funcs.Start = StartWinSock;
    funcs.End = EndWinSock;
    funcs.PumpWindow = PumpNetworkWindow;
    funcs.LastError = LastWinSockError;
    funcs.Recv = RecvBytes;
    funcs.Send = SendBytes;
    funcs.Accept = AcceptSocket;
    funcs.SelectEvents = SelectSocketEvents;
    funcs.Connect = ConnectSocket;
    funcs.ResolveHost = ResolveHostName;
    funcs.Listen = ListenSocket;
    funcs.LocalPort = SocketLocalPort;
    funcs.Close = CloseSocket;
    return funcs;
}

// The table is built on the first call and lives until the program ends, so callers must not free
// it. Fetching it starts nothing: Start has to succeed before the socket entries are used.
const NETWORK_SOCKET_FUNCS* GetPlatformNetworkFuncs()
{
    static const NETWORK_SOCKET_FUNCS funcs = MakeWinSockFuncs();
    return &funcs;
}

} // namespace Zorvik
