// ZrNetworkPosix: the host build's socket layer for network handles. The host
// build has no window or message loop to deliver socket notifications, so
// this binding declines to start and network calls fail with its log line;
// the host tests drive the network core through a scripted table instead.
#include "../ZrNetworkPlatform.h"

#include "../ZrLog.h"

namespace Zorvik {

static int DeclineStart()
{
    WriteLog("このビルドにはソケットの通知を配る仕組みがありません\n");
    return -1;
}

static void EndNothing() {}
static int PumpNothing(int) { return -1; }
static int NoError() { return 0; }
static int RecvNothing(NET_SOCKET, void*, int, int) { return -1; }
static int SendNothing(NET_SOCKET, const void*, int) { return -1; }
static NET_SOCKET AcceptNothing(NET_SOCKET, int, NET_PEER*) { return NET_INVALID_SOCKET; }
static int SelectNothing(NET_SOCKET, int) { return -1; }
static NET_SOCKET ConnectNothing(const unsigned char*, int) { return NET_INVALID_SOCKET; }
static int ResolveNothing(const char*, unsigned char*) { return -1; }
static NET_SOCKET ListenNothing(const unsigned char*, int) { return NET_INVALID_SOCKET; }
static int NoPort(NET_SOCKET) { return -1; }
static void CloseNothing(NET_SOCKET) {}

static NETWORK_SOCKET_FUNCS MakeFuncs()
{
    NETWORK_SOCKET_FUNCS funcs = {};
    funcs.Start = DeclineStart;
    funcs.End = EndNothing;
    funcs.PumpWindow = PumpNothing;
    funcs.LastError = NoError;
    funcs.Recv = RecvNothing;
    funcs.Send = SendNothing;
    funcs.Accept = AcceptNothing;
    funcs.SelectEvents = SelectNothing;
    funcs.Connect = ConnectNothing;
    funcs.ResolveHost = ResolveNothing;
    funcs.Listen = ListenNothing;
    funcs.LocalPort = NoPort;
    funcs.Close = CloseNothing;
    return funcs;
}

const NETWORK_SOCKET_FUNCS* GetPlatformNetworkFuncs()
{
    static const NETWORK_SOCKET_FUNCS funcs = MakeFuncs();
    return &funcs;
}

} // namespace Zorvik
