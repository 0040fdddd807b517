// ZrInputStringDraw: a key-input field drawn with a font: its text, the
// selection, the blinking cursor, and while the IME composes, the
// composition string at the cursor and the candidate list under the line.
// Depends on the public drawing and font calls, and ZrMemory for the copy
// of a long piece of text.
#include "ZrInputString.h"

#include "ZrMemory.h"
#include "ZrString.h" // CharLength, FormatStringN

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

namespace {

// What each colour slot paints.
enum {
    SLOT_TEXT = 0,
    SLOT_TEXT_EDGE = 1,
    SLOT_SELECTED_TEXT = 2,
    SLOT_SELECTED_EDGE = 3,
    SLOT_SELECTION = 4,
    SLOT_CURSOR = 5,
    SLOT_COMPOSITION_BACK = 7, // drawn when its flag is set
    SLOT_COMPOSITION = 8,
    SLOT_COMPOSITION_LINE = 9,
    SLOT_CANDIDATE = 10,
    SLOT_CANDIDATE_EDGE = 11,
    SLOT_CANDIDATE_BACK = 12, // drawn when its flag is set
    SLOT_CANDIDATE_SELECTED = 13,
    CANDIDATES_SHOWN = 9
};

void Box(int x1, int y1, int x2, int y2, int slot)
{
    const unsigned int c = GetKeyInputColors()[slot].color;
    DrawFilledBox(x1, y1, x2, y2, static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF),
                  static_cast<int>(c & 0xFF));
}

unsigned int Color(int slot) { return GetKeyInputColors()[slot].color; }

// Draws bytes [from, to) of text at x; returns the pen position after them.
// A field holds up to 65536 bytes: a long piece is copied to the heap whole.
int DrawPiece(int x, int y, const char* text, int from, int to, int font, int slot, int edgeSlot)
{
    if (to <= from) return x;
    const int width = GetTextWidthWithFont(text + from, to - from, font);
    char fixed[IME_STRING_SIZE + 1];
    const size_t length = static_cast<size_t>(to - from);
    char* piece = length < sizeof(fixed) ? fixed : static_cast<char*>(ZR_ALLOC(length + 1));
    if (piece == nullptr) return x + width;
    memcpy(piece, text + from, length);
    piece[length] = '\0';
    DrawTextWithFont(x, y, piece, Color(slot), font, Color(edgeSlot));
    if (piece != fixed) ZR_FREE(piece);
    return x + width;
}

int DrawComposition(int x, int y, int height, int font)
{
    char composition[IME_STRING_SIZE + 1];
    int cursor = 0;
    if (GetImeComposition(composition, sizeof(composition), &cursor) <= 0) return x;
    const int width = GetTextWidthWithFont(composition, -1, font);
    if (GetKeyInputColors()[SLOT_COMPOSITION_BACK].flag) Box(x, y, x + width, y + height, SLOT_COMPOSITION_BACK);
    DrawTextWithFont(x, y, composition, Color(SLOT_COMPOSITION), font, Color(SLOT_TEXT_EDGE));
    Box(x, y + height - 1, x + width, y + height, SLOT_COMPOSITION_LINE);
    // The IME's own cursor, counted in characters.
    int bytes = 0;
    for (int i = 0; i < cursor && composition[bytes] != '\0'; ++i)
        bytes += CharLength(composition + bytes, CharSet);
    const int cursorX = x + GetTextWidthWithFont(composition, bytes, font);
    Box(cursorX, y, cursorX + 2, y + height, SLOT_CURSOR);
    return x + width;
}

void DrawCandidates(int x, int y, int height, int font)
{
    const int count = GetImeCandidateCount();
    if (count <= 0) return;
    const int shown = count < CANDIDATES_SHOWN ? count : CANDIDATES_SHOWN;
    char line[IME_STRING_SIZE + 8];
    if (GetKeyInputColors()[SLOT_CANDIDATE_BACK].flag) {
        int widest = 0;
        for (int i = 0; i < shown; ++i) {
            char text[IME_STRING_SIZE + 1];
            if (GetImeCandidate(i, text, sizeof(text)) < 0) continue;
            FormatStringN(line, sizeof(line), "%d:%s", i + 1, text);
            const int w = GetTextWidthWithFont(line, -1, font);
            if (w > widest) widest = w;
        }
        Box(x, y, x + widest, y + height * shown, SLOT_CANDIDATE_BACK);
    }
    for (int i = 0; i < shown; ++i) {
        char text[IME_STRING_SIZE + 1];
        if (GetImeCandidate(i, text, sizeof(text)) < 0) continue;
        FormatStringN(line, sizeof(line), "%d:%s", i + 1, text);
        DrawTextWithFont(x, y + height * i, line, Color(i == 0 ? SLOT_CANDIDATE_SELECTED : SLOT_CANDIDATE), font,
                         Color(SLOT_CANDIDATE_EDGE));
    }
}

} // namespace

int DrawKeyInputString(int x, int y, int keyInput, int font)
{
    const KeyInputData* data = GetKeyInputData(keyInput);
    if (data == nullptr || (IsFontHandle(font) == 0 && font != DEFAULT_FONT)) return -1;
    const int height = QueryFontSize(font);
    if (height <= 0) return -1;
    const char* text = data->buffer;
    int from = data->selectStart, to = data->selectEnd;
    if (from > to) {
        const int t = from;
        from = to;
        to = t;
    }
    const int selected = from >= 0 && to > from;
    int pen = x;
    const int active = GetActiveKeyInput() == keyInput;
    const int caret = data->cursor;
    // Text before the cursor (with any selection in it), the composition at
    // the cursor, then the rest.
    auto drawRange = [&](int a, int b) {
        if (!selected || b <= from || a >= to) return DrawPiece(pen, y, text, a, b, font, SLOT_TEXT, SLOT_TEXT_EDGE);
        int p = pen;
        p = DrawPiece(p, y, text, a, from > a ? from : a, font, SLOT_TEXT, SLOT_TEXT_EDGE);
        const int s0 = from > a ? from : a, s1 = to < b ? to : b;
        Box(p, y, p + GetTextWidthWithFont(text + s0, s1 - s0, font), y + height, SLOT_SELECTION);
        p = DrawPiece(p, y, text, s0, s1, font, SLOT_SELECTED_TEXT, SLOT_SELECTED_EDGE);
        return DrawPiece(p, y, text, s1, b, font, SLOT_TEXT, SLOT_TEXT_EDGE);
    };
    pen = drawRange(0, caret);
    const int caretX = pen;
    if (active) pen = DrawComposition(pen, y, height, font);
    const int composed = pen != caretX;
    pen = drawRange(caret, data->length);
    if (active && !composed && GetKeyInputCursorVisible()) Box(caretX, y, caretX + 2, y + height, SLOT_CURSOR);
    if (active) DrawCandidates(caretX, y + height + 2, height, font);
    return 0;
}

} // namespace Zorvik
