// Typed text through Wine's real window: keys typed on the X display by
// xdotool reach the character ring as their codes, Shift-JIS byte pairs of
// WM_CHAR come out whole, a key-input field edits a line, and the IME
// messages drive the composition state as far as Wine's IME goes; in UTF-8
// mode typed and pasted text reach a field in UTF-8.
#include "ZrInputString.h"
#include "ZrInputStringPlatform.h"
#include "Windows/ZrWindow.h"

#include "ImeCandidateBlock.h"
#include "PixelCompare.h"
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <imm.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ExpectLinesInOrder;
using ZorvikTest::FocusLibraryWindow;
using ZorvikTest::LogTextLines;
using ZorvikTest::PumpUntil;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;
using ZorvikTest::Xdotool;

namespace {

// Takes everything the ring holds, character by character.
std::vector<std::string> DrainTyped(std::vector<std::string>* into)
{
    char out[2];
    for (int n = TakeInputChar(out, 1); n > 0; n = TakeInputChar(out, 1)) into->emplace_back(out, n);
    return *into;
}

std::string FieldText(int field)
{
    char text[128];
    EXPECT_GE(GetKeyInputString(field, text, sizeof(text)), 0);
    return text;
}

void PostChars(const std::string& bytes)
{
    for (unsigned char c : bytes) PostMessageA(WindowRecord.Window, WM_CHAR, c, 1);
}

class KeyInputWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
        FocusLibraryWindow();
        ClearInputCharBuffer();
    }
    void TearDown() override { EndLibrary(); }
    ScopedStartDirectory dir_;
};

TEST_F(KeyInputWindow, TypedKeysArriveAsTheirCodes)
{
    // One xdotool run, so that the keys cannot overtake each other.
    Xdotool("key --delay 30 a b Return BackSpace Delete Left Right Home End ctrl+b ctrl+c");
    const std::vector<std::string> expected = {"a", "b", "\x0D", "\x08", "\x10", "\x1D", "\x1C",
                                               "\x1A", "\x19", "\x03"};
    std::vector<std::string> typed;
    PumpUntil([&] { return DrainTyped(&typed).size() >= expected.size(); });
    // Late strays (a second Ctrl+B, say) would show up here.
    PumpUntil([] { return false; });
    DrainTyped(&typed);
    EXPECT_EQ(typed, expected);
}

TEST_F(KeyInputWindow, ShiftJisBytePairsComeOutWhole)
{
    // "あ", then "ソ" whose trail byte is 0x5C, then "\" and 0x0A (stored as 0x0D).
    PostChars("\x82\xA0\x83\x5C\\\x0A");
    std::vector<std::string> typed;
    PumpUntil([&] { return DrainTyped(&typed).size() >= 4; });
    EXPECT_EQ(typed, (std::vector<std::string>{"\x82\xA0", "\x83\x5C", "\\", "\x0D"}));
}

TEST_F(KeyInputWindow, FieldEditsALineFromTheKeyboard)
{
    const int field = MakeKeyInput(32, KEYINPUT_CANCEL_VALID);
    ASSERT_NE(field, -1);
    ASSERT_EQ(SetActiveKeyInput(field), 0);
    Xdotool("type --delay 30 abcd");
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == "abcd"; })) << FieldText(field);
    Xdotool("key --delay 30 Left Left BackSpace");
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == "acd"; })) << FieldText(field);
    EXPECT_EQ(GetKeyInputCursor(field), 1);
    Xdotool("type --delay 30 X");
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == "aXcd"; })) << FieldText(field);

    // A double-byte character typed in the middle moves the cursor as one.
    PostChars("\x82\xA0");
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == "aX\x82\xA0" "cd"; })) << FieldText(field);
    EXPECT_EQ(GetKeyInputCursor(field), 4);
    Xdotool("key --delay 30 Left");
    ASSERT_TRUE(PumpUntil([&] { return GetKeyInputCursor(field) == 2; }));
    Xdotool("key --delay 30 Delete End BackSpace Home Delete");
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == "Xc"; })) << FieldText(field);
    EXPECT_EQ(CheckKeyInput(field), 0);
    Xdotool("key Return");
    ASSERT_TRUE(PumpUntil([&] { return CheckKeyInput(field) == 1; }));
    EXPECT_EQ(GetActiveKeyInput(), -1);
    EXPECT_EQ(DeleteKeyInput(field), 0);
}

TEST_F(KeyInputWindow, ShiftArrowsSelectFromTheKeyboard)
{
    const int field = MakeKeyInput(32, 0);
    ASSERT_EQ(SetActiveKeyInput(field), 0);
    SetKeyInputString(field, "abcd");
    Xdotool("key --delay 30 shift+Left shift+Left");
    int start = -1, end = -1;
    ASSERT_TRUE(PumpUntil([&] {
        GetKeyInputSelect(field, &start, &end);
        return end == 2;
    })) << start << " " << end;
    EXPECT_EQ(start, 4);
    EXPECT_EQ(GetKeyInputCursor(field), 2);
    Xdotool("type --delay 30 X");
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == "abX"; })) << FieldText(field);
    DeleteKeyInput(field);
}

TEST_F(KeyInputWindow, ImeMessagesDriveTheCompositionState)
{
    const int field = MakeKeyInput(32, 0);
    SetActiveKeyInput(field); // a field that takes double-byte text enables the IME
    HWND window = WindowRecord.Window;

    SendMessageA(window, WM_IME_STARTCOMPOSITION, 0, 0);
    EXPECT_EQ(ImeState.composing, 1);
    EXPECT_EQ(ImeState.eventSeen, 1);

    // Wine's IME takes a composition string set by the program and reports it
    // back through WM_IME_COMPOSITION where its context allows.
    HIMC context = ImmGetContext(window);
    const char composition[] = "\x82\xA9\x82\xC8"; // "かな"
    if (context != nullptr) {
        // Set through the wide form: Wine's narrow form takes its length in
        // characters and would keep only the first one.
        const wchar_t wide[] = L"かな";
        ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(wide), sizeof(wide) - sizeof(wchar_t),
                                 nullptr, 0);
        ImmReleaseContext(window, context);
    }
    SendMessageA(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
    char text[64];
    int cursor = -1;
    const int length = GetImeComposition(text, sizeof(text), &cursor);
    if (length > 0) {
        EXPECT_EQ(std::string(text), composition);
        EXPECT_GE(cursor, 0);
        EXPECT_LE(cursor, 2);
    } else {
        RecordProperty("ime_composition", "not reported by this IME");
    }

    // Candidate notifications ask the IME for its list; closing drops it.
    SendMessageA(window, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    RecordProperty("ime_candidates", GetImeCandidateCount());
    SendMessageA(window, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 1);
    EXPECT_EQ(GetImeCandidateCount(), 0);
    EXPECT_EQ(ImeState.candidateList, nullptr);

    SendMessageA(window, WM_IME_ENDCOMPOSITION, 0, 0);
    EXPECT_EQ(ImeState.composing, 0);
    EXPECT_EQ(GetImeComposition(text, sizeof(text), nullptr), 0);
    DeleteKeyInput(field);
}

// A composition longer than the 1024 bytes kept reaches the field's state
// cut at a character boundary, through Wine's own IME context.
TEST_F(KeyInputWindow, LongCompositionIsCutAtACharacterBoundary)
{
    const int field = MakeKeyInput(32, 0);
    SetActiveKeyInput(field);
    HWND window = WindowRecord.Window;
    HIMC context = ImmGetContext(window);
    ASSERT_NE(context, nullptr);
    const std::wstring wide = L"a" + std::wstring(600, L'\u3042'); // "a" and 600 "あ": 1201 bytes
    ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(wide.c_str()),
                             static_cast<DWORD>(wide.size() * sizeof(wchar_t)), nullptr, 0);
    const LONG whole = ImmGetCompositionStringA(context, GCS_COMPSTR, nullptr, 0);
    ImmReleaseContext(window, context);
    if (whole <= 1024) GTEST_SKIP() << "this IME keeps " << whole << " bytes of the composition";
    SendMessageA(window, WM_IME_STARTCOMPOSITION, 0, 0);
    SendMessageA(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    char text[1100];
    ASSERT_EQ(GetImeComposition(text, sizeof(text), nullptr), 1023);
    std::string expected = "a";
    for (int i = 0; i < 511; ++i) expected += "\x82\xA0";
    EXPECT_EQ(std::string(text), expected);
    SendMessageA(window, WM_IME_ENDCOMPOSITION, 0, 0);
    DeleteKeyInput(field);
}

// Pixels of the rectangle within 8 per channel of the colour: a 16-bit
// screen (software mode's default) keeps 5 or 6 bits of each.
int CountColor(const std::vector<uint32_t>& pixels, int x1, int y1, int x2, int y2, uint32_t color, int tolerance = 8)
{
    return ZorvikTest::CountNearColor(pixels, 640, x1, y1, x2, y2, color, tolerance);
}

TEST_F(KeyInputWindow, FieldDrawsTextSelectionCursorAndComposition)
{
    SelectDrawScreen(DRAWTARGET_BACK);
    const int field = MakeKeyInput(32, 0);
    SetKeyInputString(field, "abcd");
    SetActiveKeyInput(field);
    SetKeyInputSelect(field, 1, 3); // "bc", the cursor after it
    const int height = QueryFontSize(DEFAULT_FONT);
    const int x0 = 20, y0 = 20;
    const int selectFrom = x0 + GetTextWidthWithFont("a", -1, DEFAULT_FONT);
    const int selectTo = x0 + GetTextWidthWithFont("abc", -1, DEFAULT_FONT);
    ClearDrawArea();
    ASSERT_EQ(DrawKeyInputString(x0, y0, field, DEFAULT_FONT), 0);
    FlipScreen();
    ZorvikTest::SettleWindow();
    std::vector<uint32_t> shot = ZorvikTest::CaptureClientArea(WindowRecord.Window, 640, 480);
    // The selection's grey fills the gaps between its glyphs; the text is white.
    EXPECT_GT(CountColor(shot, selectFrom, y0, selectTo, y0 + height, 0x808080), height * 2);
    EXPECT_EQ(CountColor(shot, 0, 0, selectFrom - 1, 480, 0x808080, 0), 0);
    EXPECT_GT(CountColor(shot, x0, y0, selectFrom, y0 + height, 0xFFFFFF), 0);
    // The cursor: a white bar two pixels wide after the selection.
    EXPECT_EQ(CountColor(shot, selectTo, y0, selectTo + 2, y0 + height, 0xFFFFFF), 2 * height);

    // A composition at the cursor in yellow, underlined in cyan, pushes the rest right.
    SetKeyInputSelect(field, -1, -1);
    HIMC context = ImmGetContext(WindowRecord.Window);
    ASSERT_NE(context, nullptr);
    const wchar_t wide[] = L"かな";
    ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(wide), sizeof(wide) - sizeof(wchar_t), nullptr, 0);
    ImmReleaseContext(WindowRecord.Window, context);
    SendMessageA(WindowRecord.Window, WM_IME_STARTCOMPOSITION, 0, 0);
    SendMessageA(WindowRecord.Window, WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    char composition[16];
    if (GetImeComposition(composition, sizeof(composition), nullptr) <= 0) GTEST_SKIP() << "this IME reports no composition";
    const int compositionWidth = GetTextWidthWithFont(composition, -1, DEFAULT_FONT);
    ClearDrawArea();
    DrawKeyInputString(x0, y0, field, DEFAULT_FONT);
    FlipScreen();
    ZorvikTest::SettleWindow();
    shot = ZorvikTest::CaptureClientArea(WindowRecord.Window, 640, 480);
    EXPECT_GE(CountColor(shot, selectTo, y0 + height - 1, selectTo + compositionWidth, y0 + height, 0x00FFFF),
              compositionWidth - 2);
    EXPECT_GT(CountColor(shot, selectTo, y0, selectTo + compositionWidth, y0 + height - 1, 0xFFFF00), 0);
    // "d" now starts after the composition.
    EXPECT_GT(CountColor(shot, selectTo + compositionWidth, y0, selectTo + compositionWidth + height, y0 + height,
                         0xFFFFFF),
              0);
    DeleteKeyInput(field);
}

// A field holds far more than 1024 bytes: the text past them is drawn and
// the cursor stands after the last character.
TEST_F(KeyInputWindow, LongFieldDrawsItsWholeText)
{
    SelectDrawScreen(DRAWTARGET_BACK);
    const std::string text(1200, 'm');
    const int field = MakeKeyInput(2000, 0);
    ASSERT_EQ(SetKeyInputString(field, text.c_str()), 0); // the cursor at the end
    SetActiveKeyInput(field);
    const int height = QueryFontSize(DEFAULT_FONT);
    const int width = GetTextWidthWithFont(text.c_str(), -1, DEFAULT_FONT);
    const int tail = GetTextWidthWithFont(text.c_str(), 100, DEFAULT_FONT);
    const int right = 600, y0 = 20;
    ClearDrawArea();
    ASSERT_EQ(DrawKeyInputString(right - width, y0, field, DEFAULT_FONT), 0);
    FlipScreen();
    ZorvikTest::SettleWindow();
    const std::vector<uint32_t> shot = ZorvikTest::CaptureClientArea(WindowRecord.Window, 640, 480);
    // The last 100 characters, all beyond byte 1024, in white.
    EXPECT_GT(CountColor(shot, right - tail, y0, right, y0 + height, 0xFFFFFF), tail);
    EXPECT_EQ(CountColor(shot, right, y0, right + 2, y0 + height, 0xFFFFFF), 2 * height);
    DeleteKeyInput(field);
}

// An input method scripted here: no composition, and the candidates.
std::vector<std::string> ScriptedCandidates;
int ScriptedCandidateReads = 0;

int NoComposition(unsigned int, void*, int) { return -1; }
int ScriptedCandidateList(void* buffer, int size)
{
    const std::vector<unsigned char> block = ZorvikTest::ImeCandidateBlock(ScriptedCandidates);
    const uint32_t total = static_cast<uint32_t>(block.size());
    if (buffer == nullptr) return static_cast<int>(total);
    ++ScriptedCandidateReads;
    if (size < static_cast<int>(total)) return 0;
    memcpy(buffer, block.data(), total);
    return static_cast<int>(total);
}
void IgnoreEnable(int) {}

const IME_BACKEND ScriptedIme = {
    .ReadComposition = NoComposition,
    .ReadCandidateList = ScriptedCandidateList,
    .EnableIme = IgnoreEnable,
    .CopyText = nullptr,
    .PasteText = nullptr,
};

// Wine's IME offers no candidates, so a scripted one answers the window's
// candidate notifications: the list is fetched, read and dropped through the
// window procedure, and the field shows it under its line, numbered, the
// first candidate in red, as the same lines drawn by hand show them.
TEST_F(KeyInputWindow, CandidatesOfAScriptedImeAreFetchedAndDrawn)
{
    SetImeBackend(&ScriptedIme);
    ScriptedCandidates = {"\x8A\xBF\x8E\x9A", "\x8A\xB4\x8E\x9A", "kanji"}; // 漢字, 感字, kanji
    ScriptedCandidateReads = 0;
    SelectDrawScreen(DRAWTARGET_BACK);
    const int field = MakeKeyInput(32, 0);
    SetKeyInputString(field, "ab");
    SetActiveKeyInput(field);
    HWND window = WindowRecord.Window;
    SendMessageA(window, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    EXPECT_EQ(ScriptedCandidateReads, 1);
    ASSERT_EQ(GetImeCandidateCount(), 3);
    char text[32];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(GetImeCandidate(i, text, sizeof(text)), static_cast<int>(ScriptedCandidates[i].size()));
        EXPECT_EQ(std::string(text), ScriptedCandidates[i]);
    }
    const int x0 = 20, y0 = 20, height = QueryFontSize(DEFAULT_FONT);
    auto shot = [&](bool byHand) {
        ClearDrawArea();
        DrawKeyInputString(x0, y0, field, DEFAULT_FONT);
        if (byHand) {
            const int caretX = x0 + GetTextWidthWithFont("ab", -1, DEFAULT_FONT);
            const char* lines[] = {"1:\x8A\xBF\x8E\x9A", "2:\x8A\xB4\x8E\x9A", "3:kanji"};
            for (int i = 0; i < 3; ++i)
                DrawTextWithFont(caretX, y0 + height + 2 + height * i, lines[i], i == 0 ? 0xFF0000 : 0xFFFFFF,
                                 DEFAULT_FONT, 0);
        }
        FlipScreen();
        ZorvikTest::SettleWindow();
        return ZorvikTest::CaptureClientArea(window, 640, 480);
    };
    const std::vector<uint32_t> listed = shot(false);
    EXPECT_GT(CountColor(listed, 0, y0 + height, 640, 480, 0xFF0000, 0), 20); // the selected candidate in red
    SendMessageA(window, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 1);
    EXPECT_EQ(GetImeCandidateCount(), 0);
    const std::vector<uint32_t> byHand = shot(true);
    ASSERT_EQ(listed.size(), byHand.size());
    int different = 0;
    for (size_t i = 0; i < listed.size(); ++i) different += listed[i] != byHand[i];
    EXPECT_EQ(different, 0);
    // A notification the IME answers with nothing leaves no list.
    ScriptedCandidates.clear();
    SendMessageA(window, WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 1);
    EXPECT_EQ(GetImeCandidateCount(), 0);
    DeleteKeyInput(field);
    SetImeBackend(nullptr);
}

} // namespace

class Utf8KeyInputWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedSet_ = GetCharSet();
        savedPage_ = GetCharCodePage();
        SetCharCodePage(65001);
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
        EXPECT_TRUE(IsWindowUnicode(WindowRecord.Window));
        FocusLibraryWindow();
        ClearInputCharBuffer();
    }
    void TearDown() override
    {
        EndLibrary();
        SetCharSet(savedSet_);
        SetCharCodePage(savedPage_);
    }
    ScopedStartDirectory dir_;
    int savedSet_ = 0;
    int savedPage_ = 0;
};

TEST_F(Utf8KeyInputWindow, TypedAndPastedTextReadBackAsUtf8)
{
    const int field = MakeKeyInput(64, KEYINPUT_CANCEL_VALID);
    ASSERT_NE(field, -1);
    ASSERT_EQ(SetActiveKeyInput(field), 0);
    // Typed on the X display by keysym (the command line itself stays ASCII):
    // xdotool maps each character to a spare key.
    Xdotool("key --delay 40 a eacute UD55C");
    const std::string typed = u8"aé한";
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == typed; })) << FieldText(field);
    EXPECT_EQ(GetKeyInputCursor(field), 6);
    // A character beyond U+FFFF comes as a surrogate pair of messages.
    for (wchar_t unit : {L'\xD83D', L'\xDE00', L'\x416'}) PostMessageW(WindowRecord.Window, WM_CHAR, unit, 1);
    const std::string withEmoji = u8"aé한😀Ж";
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == withEmoji; })) << FieldText(field);
    Xdotool("key --delay 30 Left Left BackSpace");
    const std::string edited = u8"aé😀Ж";
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == edited; })) << FieldText(field);
    EXPECT_EQ(GetKeyInputCursor(field), 3);

    // Pasted from the clipboard's Unicode text.
    ASSERT_TRUE(OpenClipboard(WindowRecord.Window));
    EmptyClipboard();
    const wchar_t pasted[] = L"\x3B1\xD840\xDC0B"; // α and U+2000B
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(pasted));
    memcpy(GlobalLock(memory), pasted, sizeof(pasted));
    GlobalUnlock(memory);
    ASSERT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    CloseClipboard();
    Xdotool("key ctrl+v");
    const std::string afterPaste = u8"aéα𠀋😀Ж";
    ASSERT_TRUE(PumpUntil([&] { return FieldText(field) == afterPaste; })) << FieldText(field);
    EXPECT_EQ(DeleteKeyInput(field), 0);
}

// The composition read wide from Wine's own IME context comes out in UTF-8,
// its cursor counted in characters; the completed result reaches the field.
TEST_F(Utf8KeyInputWindow, ImeCompositionAndResultInUtf8)
{
    const int field = MakeKeyInput(64, 0);
    ASSERT_EQ(SetActiveKeyInput(field), 0);
    HWND window = WindowRecord.Window;
    HIMC context = ImmGetContext(window);
    ASSERT_NE(context, nullptr);
    const std::wstring wide = L"\xD55C\xD83D\xDE00\xE9"; // 한 😀 é
    ASSERT_TRUE(ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(wide.c_str()),
                                         static_cast<DWORD>(wide.size() * sizeof(wchar_t)), nullptr, 0));
    const LONG units = ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
    SendMessageW(window, WM_IME_STARTCOMPOSITION, 0, 0);
    SendMessageW(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
    char text[64];
    int cursor = -1;
    const std::string composition = u8"한😀é";
    ASSERT_EQ(GetImeComposition(text, sizeof(text), &cursor), static_cast<int>(composition.size()));
    EXPECT_EQ(std::string(text), composition);
    // The IME's cursor in UTF-16 units, as characters: the pair is one.
    const int characters[] = {0, 1, 1, 2, 3};
    ASSERT_GE(units, 0);
    ASSERT_LE(units, 4);
    EXPECT_EQ(cursor, characters[units]);
    ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
    ImmReleaseContext(window, context);
    if (!PumpUntil([&] { return FieldText(field) == composition; }))
        GTEST_SKIP() << "this IME sends no result for a completed composition: " << FieldText(field);
    DeleteKeyInput(field);
}

TEST(KeyInputLog, StartAndEndOfTheBuffer)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    const int field = MakeKeyInput(8, 0);
    ASSERT_NE(field, -1);
    EndLibrary();
    // The end released every field.
    EXPECT_EQ(CheckKeyInput(field), -1);
    ExpectLinesInOrder(LogTextLines(ReadFileBytes(dir.File("Log.txt"))),
                       {"ウインドウの作成に成功しました", "文字コードバッファの初期化を行います... 完了しました"});
}
