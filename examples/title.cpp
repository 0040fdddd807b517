// title: a title movie that a key skips, a menu, and a key-input field for
// the player's name (typed or through the IME), saved to "player.txt"
// beside the program. Escape ends.
#include <Zorvik.h>

#include <stdio.h>
#include <windows.h>

namespace {

// DirectInput key codes.
enum { KEY_ESCAPE = 1, KEY_RETURN = 0x1C, KEY_SPACE = 0x39, KEY_UP = 0xC8, KEY_DOWN = 0xD0 };
enum { STATE_MOVIE, STATE_MENU, STATE_NAME, STATE_DONE };

// 1 on the frame a key goes down.
int Pressed(int key)
{
    static int down[256];
    const int now = Zorvik::IsKeyPressed(key);
    const int pressed = now && !down[key];
    down[key] = now;
    return pressed;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Zorvik::ChangeWindowMode(1);
    Zorvik::SetLiveHandleReport(1);
    if (Zorvik::InitLibrary() == -1) return -1;
    // A file no image loader reads is opened as a movie.
    const int movie = Zorvik::LoadImageToGraph("title.ogv");
    Zorvik::PlayMovieGraph(movie, 0);
    const int field = Zorvik::MakeKeyInput(32, 0);
    int state = movie == -1 ? STATE_MENU : STATE_MOVIE, choice = 0;
    char name[64] = "";

    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    while (Zorvik::PumpMessages() == 0 && !Zorvik::IsKeyPressed(KEY_ESCAPE)) {
        const int up = Pressed(KEY_UP), down = Pressed(KEY_DOWN), enter = Pressed(KEY_RETURN);
        const int space = Pressed(KEY_SPACE);
        Zorvik::ClearDrawArea();
        if (state == STATE_MOVIE) {
            Zorvik::DrawGraphAt(0, 0, movie, 0);
            if (space || enter || Zorvik::IsMovieGraphPlaying(movie) != 1) {
                Zorvik::StopMovieGraph(movie);
                state = STATE_MENU;
            }
        } else if (state == STATE_MENU) {
            if (up || down) choice = 1 - choice;
            Zorvik::DrawTextWithFont(240, 120, "ZORVIK QUEST", 0xFFE040, Zorvik::DEFAULT_FONT);
            const char* entries[2] = {"New game", "Quit"};
            for (int i = 0; i < 2; ++i) {
                if (i == choice) Zorvik::DrawFilledBox(224, 196 + i * 40, 416, 228 + i * 40, 60, 60, 140);
                Zorvik::DrawTextWithFont(256, 204 + i * 40, entries[i], 0xFFFFFF, Zorvik::DEFAULT_FONT);
            }
            if (enter && choice == 1) break;
            if (enter) {
                // The Enter that chose the entry must not end the field at once.
                Zorvik::ClearInputCharBuffer();
                Zorvik::SetActiveKeyInput(field);
                state = STATE_NAME;
            }
        } else if (state == STATE_NAME) {
            Zorvik::DrawTextWithFont(160, 180, "Your name:", 0xFFFFFF, Zorvik::DEFAULT_FONT);
            Zorvik::DrawFilledBox(156, 212, 484, 244, 40, 40, 60);
            Zorvik::DrawKeyInputString(164, 220, field, Zorvik::DEFAULT_FONT);
            if (Zorvik::CheckKeyInput(field) == 1 && Zorvik::GetKeyInputString(field, name, sizeof(name)) > 0) {
                FILE* file = fopen("player.txt", "wb");
                if (file != nullptr) {
                    fputs(name, file);
                    fclose(file);
                }
                Zorvik::SetActiveKeyInput(-1);
                state = STATE_DONE;
            } else if (Zorvik::CheckKeyInput(field) == 1) {
                Zorvik::SetActiveKeyInput(field); // an empty name: ask again
            }
        } else {
            char line[96];
            snprintf(line, sizeof(line), "Welcome, %s", name);
            Zorvik::DrawTextWithFont(160, 200, line, 0x40E0FF, Zorvik::DEFAULT_FONT);
            Zorvik::DrawTextWithFont(160, 240, "saved to player.txt", 0x808080, Zorvik::DEFAULT_FONT);
        }
        Zorvik::FlipScreen();
    }
    Zorvik::DeleteKeyInput(field);
    if (movie != -1) Zorvik::DeleteGraph(movie);
    Zorvik::EndLibrary();
    return 0;
}
