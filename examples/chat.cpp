// chat: two copies of the program talk over a TCP connection on this
// machine. "chat listen PORT" waits for the other, "chat connect PORT"
// reaches it; each typed line (Enter sends it) goes to the other copy, and
// both draw the conversation: the own lines in white, the other's in cyan.
// Escape ends.
#include <Zorvik.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

const int LINES = 12, LINE_BYTES = 200;

struct Line {
    char text[LINE_BYTES + 1];
    int own;
};
Line Conversation[LINES];
int LineCount;

void AddLine(const char* text, int own)
{
    if (LineCount == LINES) {
        memmove(Conversation, Conversation + 1, sizeof(Line) * (LINES - 1));
        --LineCount;
    }
    snprintf(Conversation[LineCount].text, sizeof(Conversation[LineCount].text), "%s", text);
    Conversation[LineCount].own = own;
    ++LineCount;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    char mode[16] = "";
    int port = 0;
    if (sscanf(commandLine, "%15s %d", mode, &port) != 2 || port <= 0) return -1;
    const int listening = strcmp(mode, "listen") == 0;

    Zorvik::ChangeWindowMode(1);
    Zorvik::SetAllowSecondCopy(1);  // the other copy is this program too
    Zorvik::SetRunInBackground(1); // the other copy's window takes the focus
    Zorvik::SetLiveHandleReport(1);
    if (Zorvik::InitLibrary() == -1) return -1;
    int peer = -1;
    const int ready = listening ? Zorvik::ListenNetWork(port, nullptr) : (peer = Zorvik::ConnectNetWork("127.0.0.1", port));
    if (ready == -1) {
        Zorvik::EndLibrary();
        return -1;
    }
    const int field = Zorvik::MakeKeyInput(LINE_BYTES, 0);
    Zorvik::SetActiveKeyInput(field);

    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    while (Zorvik::PumpMessages() == 0 && !Zorvik::IsKeyPressed(1 /* Escape */)) {
        if (peer == -1) peer = Zorvik::TakeAcceptedNetWork();
        char text[LINE_BYTES + 1];
        if (Zorvik::CheckKeyInput(field) == 1) {
            const int length = Zorvik::GetKeyInputString(field, text, sizeof(text));
            if (length > 0 && peer != -1 && Zorvik::QueueNetWorkMessage(peer, text, length) == 0) AddLine(text, 1);
            Zorvik::SetKeyInputString(field, "");
            Zorvik::SetActiveKeyInput(field);
        }
        for (int length; peer != -1 && (length = Zorvik::GetNetWorkMessageLength(peer)) >= 0;) {
            if (length > LINE_BYTES || Zorvik::ReadNetWorkMessage(peer, text, LINE_BYTES) != length) break;
            text[length] = '\0';
            AddLine(text, 0);
        }

        Zorvik::ClearDrawArea();
        const char* state = peer == -1 ? "waiting for the other copy" : Zorvik::IsNetWorkConnected(peer) == 1 ? "connected" : "not connected";
        Zorvik::DrawTextWithFont(16, 8, state, 0x808080, Zorvik::DEFAULT_FONT);
        for (int i = 0; i < LineCount; ++i)
            Zorvik::DrawTextWithFont(16, 40 + i * 28, Conversation[i].text, Conversation[i].own ? 0xFFFFFF : 0x40E0FF,
                                     Zorvik::DEFAULT_FONT);
        Zorvik::DrawFilledBox(8, 430, 632, 462, 40, 40, 60);
        Zorvik::DrawKeyInputString(16, 438, field, Zorvik::DEFAULT_FONT);
        Zorvik::FlipScreen();
    }
    Zorvik::DeleteKeyInput(field);
    if (peer != -1) Zorvik::CloseNetWork(peer);
    if (listening) Zorvik::StopListenNetWork();
    Zorvik::EndLibrary();
    return 0;
}
