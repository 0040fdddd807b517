// Typed text without a window: the character ring and its full and partial
// states, the window procedure's storing rules, the edit rules of key-input
// fields, and the input-method state against a scripted backend.
#include "ZrInputString.h"
#include "ZrInputStringPlatform.h"
#include "ZrString.h"

#include "ImeCandidateBlock.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zorvik;

namespace {

// The code under test keeps its state in globals (CharSet, CharBuffer, the handle table, the
// backend), so each test starts by forcing Shift-JIS and an empty ring, and ends by dropping its
// fields and backend. Without that, a byte or a field left by one test would show up in the next.
class InputStringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedCharSet_ = CharSet;
        CharSet = CHARSET_SHIFTJIS;
        InitCharBuffer();
    }
    void TearDown() override
    {
        EndKeyInput();
        // ImeTest's backend reads a script that is a member of the fixture. Detaching it here,
        // while the fixture still exists, keeps later tests from calling into a destroyed object.
        SetImeBackend(nullptr);
        CharSet = savedCharSet_;
    }
    static void Type(const std::string& bytes)
    {
        // Going through unsigned char keeps bytes such as 0x82 positive where plain char is
        // signed. A failed ASSERT leaves only this helper, not the test that called it.
        for (unsigned char c : bytes) ASSERT_EQ(PushTypedChar(c), 0);
    }
    static std::string Take()
    {
        // The bytes come without a terminator, so the string is built from the returned count. An
        // empty ring or half a character gives 0 and thus an empty string, which the draining
        // loops use as their end.
        char out[2];
        const int n = TakeInputChar(out, 1);
        return std::string(out, static_cast<size_t>(n));
    }
    static std::string FieldText(int field)
    {
        char text[256];
        // EXPECT rather than ASSERT, because gtest's fatal macros only work in functions that
        // return void.
        EXPECT_GE(GetKeyInputString(field, text, sizeof(text)), 0);
        return text;
    }

private:
    int savedCharSet_ = 0;
};

// "あ" and "ソ" (trail byte 0x5C) in Shift-JIS.
const std::string A_HIRAGANA = "\x82\xA0";
const std::string SO_KATAKANA = "\x83\x5C";

TEST_F(InputStringTest, RingHoldsAtMost1024BytesAndWraps)
{
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(PushTypedChar('a' + i % 26), 0) << i;
    // Positions run from 0 to 1024, which is 1025 places for 1024 bytes. One place stays free,
    // since a full ring would otherwise have equal positions and look like an empty one.
    EXPECT_EQ(CharBuffer.writePosition, 1024);
    EXPECT_EQ(CharBuffer.readPosition, 0);
    EXPECT_EQ(PushTypedChar('x'), -1); // write 1024 with read 0 is full

    // Take three, then the ring wraps: write goes 1024 -> 0 -> 1 -> 2.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Take(), std::string(1, static_cast<char>('a' + i % 26)));
    Type("XYZ");
    EXPECT_EQ(CharBuffer.writePosition, 2);
    EXPECT_EQ(PushTypedChar('!'), -1); // write + 1 == read
    std::string all;
    // Of the first 1024 bytes 1021 are left, then come the three typed after the wrap, so XYZ must
    // start at index 1021. Draining everything also takes the read position across the wrap.
    for (std::string c = Take(); !c.empty(); c = Take()) all += c;
    ASSERT_EQ(all.size(), 1024u);
    EXPECT_EQ(all.substr(1021), "XYZ");
}

TEST_F(InputStringTest, DoubleByteCharactersComeOutWholeAndWaitForTheirTrailByte)
{
    char out[2];
    Type("\x82");
    // Half a character counts as none. If the lead byte were consumed here, the 0xA0 that follows
    // would later be read as a character of its own.
    EXPECT_EQ(TakeInputChar(out, 1), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(CharBuffer.readPosition, 0); // the lead byte stays in place
    Type("\xA0");
    EXPECT_EQ(Take(), A_HIRAGANA);

    // A trail byte of 0x5C belongs to its character, never a backslash.
    Type(SO_KATAKANA + "\\");
    EXPECT_EQ(Take(), SO_KATAKANA);
    EXPECT_EQ(Take(), "\\");
    EXPECT_EQ(Take(), "");
}

TEST_F(InputStringTest, PeekLeavesTheReadPosition)
{
    Type(A_HIRAGANA + "b");
    char out[2];
    // With 0 as the second argument the character is copied but stays in the ring; with 1 it is
    // consumed. Both forms return a double-byte character whole.
    EXPECT_EQ(TakeInputChar(out, 0), 2);
    EXPECT_EQ(std::string(out, 2), A_HIRAGANA);
    EXPECT_EQ(CharBuffer.readPosition, 0);
    EXPECT_EQ(Take(), A_HIRAGANA);
    EXPECT_EQ(TakeInputChar(out, 0), 1);
    EXPECT_EQ(out[0], 'b');
    EXPECT_EQ(Take(), "b");
}

TEST_F(InputStringTest, CharacterMessagesKeepOnlyTheEditingControlCodes)
{
    // The window's rule: of the bytes below 0x20 only these are stored; 10 becomes 13.
    const std::vector<int> kept = {0x01, 0x03, 0x08, 0x09, 0x0A, 0x0D, 0x10, 0x16, 0x18, 0x1B};
    for (int code = 0; code < 0x20; ++code) {
        const bool expected = std::find(kept.begin(), kept.end(), code) != kept.end();
        EXPECT_EQ(StoreCharMessage(static_cast<unsigned int>(code)), expected ? 1 : 0) << code;
        // Each kept code is taken out at once, so the ring is empty before the next one. A code
        // stored in spite of a 0 result would come out in place of the next kept code and fail the
        // comparison there.
        if (!expected) continue;
        char out[2];
        ASSERT_EQ(TakeInputChar(out, 1), 1);
        EXPECT_EQ(static_cast<unsigned char>(out[0]), code == 0x0A ? 0x0D : code);
    }
    EXPECT_EQ(StoreCharMessage(' '), 1);
    EXPECT_EQ(StoreCharMessage(0x82), 1);
}

TEST_F(InputStringTest, EditingKeysStoreTheirControlCodes)
{
    // The keys are Windows virtual-key codes: Delete, the four arrows, Home, End, Page Up and Page
    // Down. Windows sends no character message for them, so the key-down path has to put their
    // codes into the ring.
    const struct {
        unsigned int key;
        unsigned char code;
    } table[] = {{0x2E, 0x10}, {0x25, 0x1D}, {0x27, 0x1C}, {0x26, 0x1E}, {0x28, 0x1F},
                 {0x24, 0x1A}, {0x23, 0x19}, {0x21, 0x17}, {0x22, 0x15}};
    for (const auto& row : table) {
        EXPECT_EQ(StoreKeyDownCode(row.key), 1);
        EXPECT_TRUE(IsControlChar(row.code));
        char out[2];
        ASSERT_EQ(TakeInputChar(out, 1), 1) << row.key;
        EXPECT_EQ(static_cast<unsigned char>(out[0]), row.code);
    }
    EXPECT_EQ(StoreKeyDownCode('A'), 0);
    EXPECT_FALSE(IsControlChar('A'));
    // Backspace edits a field too, but it arrives as a character message and is not one of the
    // codes this predicate reports.
    EXPECT_FALSE(IsControlChar(0x08));
    // A full ring stores no key code.
    for (int i = 0; i < 1024; ++i) PushTypedChar('k');
    // The result is 0, the same as for a key that has no code, and not the -1 that PushTypedChar
    // gives on a full ring.
    EXPECT_EQ(StoreKeyDownCode(0x2E), 0);
}

TEST_F(InputStringTest, FieldEditsLikeATextBox)
{
    const int field = MakeKeyInput(64, 0);
    ASSERT_NE(field, -1);
    ASSERT_EQ(SetActiveKeyInput(field), 0);
    // The steps build on each other: each starts from the text and cursor the previous one left,
    // so inserting or moving a row changes those after it. Cursors count bytes, hence 6 after two
    // double-byte characters and "ac". A hex escape swallows every hex digit that follows, so a
    // control code before a letter from a to f needs its own literal.
    struct Step {
        std::string typed;
        std::string text;
        int cursor;
    } steps[] = {
        {"abc", "abc", 3},
        {"\x1D\x1D" "X", "aXbc", 2},               // insert in the middle
        {"\x08", "abc", 1},                        // Backspace
        {"\x10", "ac", 1},                         // Delete
        {"\x1A" + A_HIRAGANA, A_HIRAGANA + "ac", 2},
        {"\x1D", A_HIRAGANA + "ac", 0},             // left over a double-byte character
        {"\x1C\x1C", A_HIRAGANA + "ac", 3},
        {"\x19" + SO_KATAKANA, A_HIRAGANA + "ac" + SO_KATAKANA, 6},
        {"\x08", A_HIRAGANA + "ac", 4},             // Backspace takes both bytes
        {"\x1A\x10", "ac", 0},                     // Delete takes both bytes
        {"\x1E\x1F\x17\x15\x09", "ac", 0},         // no effect in one line
    };
    for (const Step& step : steps) {
        Type(step.typed);
        ProcessKeyInput();
        EXPECT_EQ(FieldText(field), step.text) << step.typed;
        EXPECT_EQ(GetKeyInputCursor(field), step.cursor) << step.typed;
    }
    // CheckKeyInput gives 0 while the field is being edited, 1 after Enter, 2 after a cancel with
    // Escape and -1 for an invalid handle.
    EXPECT_EQ(CheckKeyInput(field), 0);
    Type("\x0D" "z");
    ProcessKeyInput();
    EXPECT_EQ(CheckKeyInput(field), 1);
    EXPECT_EQ(GetActiveKeyInput(), -1);
    EXPECT_EQ(FieldText(field), "ac"); // nothing after Enter reaches the field
}

// UTF-16 units as a Unicode window's character messages bring them.
void TypeUnits(const std::vector<unsigned int>& units)
{
    for (unsigned int unit : units) StoreWideCharMessage(unit);
}

TEST_F(InputStringTest, Utf8ModeStoresWholeCharactersAndEditsByThem)
{
    CharSet = CHARSET_UTF8;
    // a é 한 😀 (a surrogate pair), and a low half without its high half.
    TypeUnits({0x61, 0xE9, 0xD55C, 0xD83D, 0xDE00, 0xDC00});
    const std::vector<std::string> expected = {"a", u8"é", u8"한", u8"😀"};
    std::vector<std::string> taken;
    char out[4];
    for (int n = TakeInputChar(out, 1); n > 0; n = TakeInputChar(out, 1)) taken.emplace_back(out, n);
    EXPECT_EQ(taken, expected);

    // A sequence still arriving waits whole.
    const std::string emoji = u8"😀";
    Type(emoji.substr(0, 2));
    EXPECT_EQ(TakeInputChar(out, 1), 0);
    Type(emoji.substr(2));
    ASSERT_EQ(TakeInputChar(out, 1), 4);
    EXPECT_EQ(std::string(out, 4), emoji);

    const int field = MakeKeyInput(64, 0);
    ASSERT_EQ(SetActiveKeyInput(field), 0);
    // Characters as the window's messages bring them; editing keys as the
    // control codes their key-down messages store.
    struct Step {
        std::vector<unsigned int> units;
        std::string keys;
        std::string text;
        int cursor;
    };
    const Step steps[] = {
        {{0x61, 0xE9, 0xD55C, 0xD83D, 0xDE00}, "", u8"aé한😀", 10},
        {{}, "\x1D", u8"aé한😀", 6},   // left over the emoji's four bytes
        {{}, "\x08", u8"aé😀", 3},     // Backspace takes the three bytes of 한
        {{}, "\x10", u8"aé", 3},       // Delete takes the emoji
        {{0x416}, "\x1D\x1D", u8"aéЖ", 1}, // typed at the end, then left over Ж and é
    };
    for (const Step& step : steps) {
        TypeUnits(step.units);
        Type(step.keys);
        ProcessKeyInput();
        EXPECT_EQ(FieldText(field), step.text);
        EXPECT_EQ(GetKeyInputCursor(field), step.cursor);
    }
    // The byte limit never splits a character.
    const int narrow = MakeKeyInput(4, 0);
    ASSERT_EQ(SetActiveKeyInput(narrow), 0);
    TypeUnits({0x61, 0xE9, 0xD55C, 0x62});
    ProcessKeyInput();
    const std::string fits = u8"aéb";
    EXPECT_EQ(FieldText(narrow), fits);
}

// A candidate list as the wide call gives it: the six header words, the
// offsets, then terminated UTF-16 strings.
std::vector<unsigned char> WideCandidateList(const std::vector<std::u16string>& strings)
{
    std::vector<unsigned char> list(24 + 4 * strings.size());
    auto put = [&](size_t at, uint32_t value) { memcpy(&list[at], &value, 4); };
    put(8, static_cast<uint32_t>(strings.size()));
    for (size_t i = 0; i < strings.size(); ++i) {
        put(24 + 4 * i, static_cast<uint32_t>(list.size()));
        for (char16_t unit : strings[i]) {
            list.push_back(static_cast<unsigned char>(unit & 0xFF));
            list.push_back(static_cast<unsigned char>(unit >> 8));
        }
        list.push_back(0);
        list.push_back(0);
    }
    put(0, static_cast<uint32_t>(list.size()));
    return list;
}

TEST(CandidateList, WideStringsBecomeUtf8)
{
    const std::vector<unsigned char> wide = WideCandidateList({u"\uD55C\uAE00", u"\U0001F600", u"ab"});
    const int size = CandidateListToUtf8(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    ASSERT_GT(size, 0);
    std::vector<unsigned char> out(static_cast<size_t>(size));
    ASSERT_EQ(CandidateListToUtf8(wide.data(), static_cast<int>(wide.size()), out.data(), size), size);
    uint32_t listed, count;
    memcpy(&listed, out.data(), 4);
    memcpy(&count, out.data() + 8, 4);
    EXPECT_EQ(listed, static_cast<uint32_t>(size));
    ASSERT_EQ(count, 3u);
    const std::vector<std::string> expected = {u8"한글", u8"😀", "ab"};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset;
        memcpy(&offset, out.data() + 24 + 4 * i, 4);
        ASSERT_LT(offset, static_cast<uint32_t>(size));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + offset)), expected[i]);
    }
    EXPECT_EQ(CandidateListToUtf8(wide.data(), static_cast<int>(wide.size()), out.data(), size - 1), -1);

    // Counts and offsets outside the list, and a string without its end.
    std::vector<unsigned char> badCount = wide;
    badCount[8] = 200;
    std::vector<unsigned char> badOffset = wide;
    badOffset[24] = 0xF0;
    const std::vector<unsigned char> cut(wide.begin(), wide.end() - 2);
    for (const std::vector<unsigned char>& bad : {badCount, badOffset, cut})
        EXPECT_EQ(CandidateListToUtf8(bad.data(), static_cast<int>(bad.size()), nullptr, 0), -1);
}

TEST_F(InputStringTest, SelectionIsDeletedInEitherOrder)
{
    const int field = MakeKeyInput(32, 0);
    SetActiveKeyInput(field);
    for (auto range : {std::pair<int, int>{1, 4}, std::pair<int, int>{4, 1}}) {
        SetKeyInputString(field, "abcdef");
        // The range is in bytes and its end is exclusive: 1 to 4 of "abcdef" covers "bcd". Given
        // as 4 to 1 it must delete the same bytes and leave the cursor at the lower end, 1.
        ASSERT_EQ(SetKeyInputSelect(field, range.first, range.second), 0);
        Type("\x08");
        ProcessKeyInput();
        EXPECT_EQ(FieldText(field), "aef");
        EXPECT_EQ(GetKeyInputCursor(field), 1);
        int start, end;
        GetKeyInputSelect(field, &start, &end);
        // A start of -1 means that nothing is selected.
        EXPECT_EQ(start, -1);
    }
    // Typing replaces a selection; Ctrl+A selects everything.
    Type("\x01" "Q");
    ProcessKeyInput();
    EXPECT_EQ(FieldText(field), "Q");
}

// Shift with the arrows, Home and End selects as a Windows edit control does:
// from the anchor to the cursor; without Shift left and right collapse a
// selection to its start or end; typing replaces it.
TEST_F(InputStringTest, ShiftMovesExtendTheSelectionFromItsAnchor)
{
    const int field = MakeKeyInput(32, 0);
    SetActiveKeyInput(field);
    SetKeyInputString(field, ("ab" + A_HIRAGANA + "cd").c_str()); // cursor at 6
    struct Step {
        unsigned int key;
        int shift;
        int cursor, start, end; // -1, -1: nothing selected
    } steps[] = {
        {EDIT_VK_LEFT, 1, 5, 6, 5},  {EDIT_VK_LEFT, 1, 4, 6, 4},  {EDIT_VK_LEFT, 1, 2, 6, 2}, // over "あ" whole
        {EDIT_VK_RIGHT, 1, 4, 6, 4}, {EDIT_VK_HOME, 1, 0, 6, 0},  {EDIT_VK_END, 1, 6, -1, -1},
        {EDIT_VK_HOME, 1, 0, 6, 0},  {EDIT_VK_RIGHT, 0, 6, -1, -1}, // collapses to the end
        {EDIT_VK_LEFT, 1, 5, 6, 5},  {EDIT_VK_LEFT, 1, 4, 6, 4},  {EDIT_VK_LEFT, 0, 4, -1, -1}, // to the start
        {EDIT_VK_END, 1, 6, 4, 6},   {EDIT_VK_HOME, 0, 0, -1, -1}, {EDIT_VK_RIGHT, 1, 1, 0, 1},
        {EDIT_VK_END, 1, 6, 0, 6},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(StoreKeyDownCode(step.key, step.shift), 1);
        ProcessKeyInput();
        int start = 0, end = 0;
        GetKeyInputSelect(field, &start, &end);
        EXPECT_EQ(GetKeyInputCursor(field), step.cursor) << step.key << " shift " << step.shift;
        EXPECT_EQ(start, step.start) << step.key << " shift " << step.shift;
        EXPECT_EQ(end, step.end) << step.key << " shift " << step.shift;
    }
    // The whole line selected by Shift+End: typing replaces it.
    Type("Z");
    ProcessKeyInput();
    EXPECT_EQ(FieldText(field), "Z");
}

TEST_F(InputStringTest, LimitsFlagsAndBadHandles)
{
    const int field = MakeKeyInput(4, KEYINPUT_NUMBER_ONLY | KEYINPUT_CANCEL_VALID);
    SetActiveKeyInput(field);
    // The letter and both bytes of the double-byte character are refused by the number rule, then
    // 1, 2, 3 and 4 fill the four bytes, so the 5 finds no room.
    Type("1a2" + A_HIRAGANA + "345");
    ProcessKeyInput();
    EXPECT_EQ(FieldText(field), "1234");
    Type("\x1B");
    ProcessKeyInput();
    EXPECT_EQ(CheckKeyInput(field), 2);

    // A double-byte character never straddles the limit.
    const int narrow = MakeKeyInput(3, 0);
    // The limit counts bytes. The string has 4, so it is cut without an error: "a" and the
    // double-byte character take exactly 3 and "b" is dropped.
    EXPECT_EQ(SetKeyInputString(narrow, ("a" + A_HIRAGANA + "b").c_str()), 0);
    EXPECT_EQ(FieldText(narrow), "a" + A_HIRAGANA);
    EXPECT_EQ(SetKeyInputCursor(narrow, 2), 0); // inside the character: moved to its start
    EXPECT_EQ(GetKeyInputCursor(narrow), 1);

    EXPECT_EQ(MakeKeyInput(0, 0), -1);
    ASSERT_EQ(DeleteKeyInput(field), 0);
    EXPECT_EQ(DeleteKeyInput(field), -1);
    EXPECT_EQ(CheckKeyInput(field), -1);
    EXPECT_EQ(SetActiveKeyInput(field), -1);
    // Bits 26 to 30 of this number hold 4, while key-input handles carry 9 there, so it cannot
    // name a field.
    EXPECT_EQ(GetKeyInputCursor(0x12345678), -1);
    char small[2];
    // The three bytes of text and a terminator need 4 bytes. A buffer that is too small gets an
    // error instead of shortened text.
    EXPECT_EQ(GetKeyInputString(narrow, small, sizeof(small)), -1);
}

TEST_F(InputStringTest, HandleTableHolds256Fields)
{
    std::vector<int> fields;
    for (int i = 0; i < KEY_INPUT_MAX; ++i) {
        fields.push_back(MakeKeyInput(8, 0));
        ASSERT_NE(fields.back(), -1) << i;
        EXPECT_EQ((fields.back() >> 26) & 0x1F, 9);
    }
    EXPECT_EQ(MakeKeyInput(8, 0), -1);
    // With every other slot taken, the next field must reuse this one. Its handle still has to
    // differ from the old value, otherwise code holding the deleted handle would edit the new
    // field.
    DeleteKeyInput(fields[10]);
    const int again = MakeKeyInput(8, 0);
    EXPECT_NE(again, -1);
    EXPECT_NE(again, fields[10]); // a stale value stays invalid
    EXPECT_EQ(CheckKeyInput(fields[10]), -1);
}

// ---- The input method, scripted -------------------------------------------------

struct ScriptedIme {
    std::string composition;
    std::string result;
    // A byte offset into composition; GetImeComposition reports the cursor in characters instead.
    int cursorBytes = 0;
    std::vector<uint32_t> clauses;
    std::vector<std::string> candidates;
    // Keeps every argument in order, so a test can check how often the backend was called as well
    // as the last value.
    std::vector<int> enableCalls;
    std::string clipboard;
};
// The backend is a table of plain functions with no context argument, so they reach the running
// test's script through this pointer. ImeTest::SetUp must set it before any of them is called.
ScriptedIme* Script = nullptr;

int ScriptRead(unsigned int part, void* buffer, int size)
{
    const void* source = nullptr;
    int bytes = 0;
    switch (part) {
    case IME_PART_COMPSTR: source = Script->composition.data(); bytes = static_cast<int>(Script->composition.size()); break;
    case IME_PART_RESULTSTR: source = Script->result.data(); bytes = static_cast<int>(Script->result.size()); break;
    case IME_PART_CURSORPOS: return Script->cursorBytes;
    case IME_PART_COMPCLAUSE: source = Script->clauses.data(); bytes = static_cast<int>(Script->clauses.size() * 4); break;
    default: return -1;
    }
    if (buffer == nullptr) return bytes;
    if (bytes > size) return -1;
    memcpy(buffer, source, static_cast<size_t>(bytes));
    return bytes;
}

std::vector<unsigned char> CandidateBlock() { return ZorvikTest::ImeCandidateBlock(Script->candidates); }

int ScriptCandidates(void* buffer, int size)
{
    const std::vector<unsigned char> block = CandidateBlock();
    // The caller asks twice: a null buffer returns the size needed, and the second call fills a
    // buffer of that size.
    if (buffer == nullptr) return static_cast<int>(block.size());
    if (size < static_cast<int>(block.size())) return 0;
    memcpy(buffer, block.data(), block.size());
    return static_cast<int>(block.size());
}

void ScriptEnable(int enable) { Script->enableCalls.push_back(enable); }
int ScriptCopy(const char* text, int length)
{
    Script->clipboard.assign(text, static_cast<size_t>(length));
    return 0;
}
int ScriptPaste(char* buffer, int size)
{
    const int n = static_cast<int>(Script->clipboard.size()) < size ? static_cast<int>(Script->clipboard.size()) : size;
    memcpy(buffer, Script->clipboard.data(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

const IME_BACKEND ScriptBackend = {
    .ReadComposition = ScriptRead,
    .ReadCandidateList = ScriptCandidates,
    .EnableIme = ScriptEnable,
    .CopyText = ScriptCopy,
    .PasteText = ScriptPaste,
};

// gtest builds a new fixture for each test, so the script, its call list and its clipboard start
// out empty. The inherited TearDown detaches the backend before script is destroyed.
class ImeTest : public InputStringTest {
protected:
    void SetUp() override
    {
        InputStringTest::SetUp();
        Script = &script;
        SetImeBackend(&ScriptBackend);
    }
    ScriptedIme script;
};

TEST_F(ImeTest, CompositionCursorClausesAndResult)
{
    ImeStartComposition();
    EXPECT_EQ(ImeState.composing, 1);
    script.composition = A_HIRAGANA + "a" + SO_KATAKANA;
    script.cursorBytes = 3; // after "あa": two characters
    script.clauses = {0, 3, 5};
    ImeComposition(IME_PART_COMPSTR | IME_PART_CURSORPOS | IME_PART_COMPCLAUSE);
    char text[64];
    int cursor = -1;
    EXPECT_EQ(GetImeComposition(text, sizeof(text), &cursor), 5);
    EXPECT_EQ(std::string(text), script.composition);
    EXPECT_EQ(cursor, 2);
    // These are the clause boundaries, not the clauses: 0, 3 and 5 enclose two clauses, and the
    // last offset is the composition's length in bytes.
    EXPECT_EQ(ImeState.clauseCount, 3);

    // The result string reaches the ring byte for byte.
    script.result = SO_KATAKANA + "b";
    script.composition.clear();
    ImeComposition(IME_PART_RESULTSTR);
    // The finished text goes through the same ring as typed keys, so a field needs no separate
    // path for it.
    EXPECT_EQ(Take(), SO_KATAKANA);
    EXPECT_EQ(Take(), "b");
    ImeEndComposition();
    EXPECT_EQ(ImeState.composing, 0);
    EXPECT_EQ(GetImeComposition(text, sizeof(text), nullptr), 0);
}

// Strings longer than the 1024 bytes kept are cut at a character boundary,
// never dropped; a result that meets a nearly full ring enters it by whole
// characters only.
TEST_F(ImeTest, LongStringsAreCutAtACharacterBoundary)
{
    std::string kana;
    for (int i = 0; i < 550; ++i) kana += A_HIRAGANA;
    ImeStartComposition();
    script.composition = "a" + kana; // 1101 bytes: 1024 would split a character
    ImeComposition(IME_PART_COMPSTR);
    char text[IME_STRING_SIZE + 1];
    ASSERT_EQ(GetImeComposition(text, sizeof(text), nullptr), 1023);
    EXPECT_EQ(std::string(text), script.composition.substr(0, 1023));

    script.result = "b" + kana;
    script.composition.clear();
    ImeComposition(IME_PART_RESULTSTR);
    std::string typed;
    for (std::string c = Take(); !c.empty(); c = Take()) typed += c;
    EXPECT_EQ(typed, script.result.substr(0, 1023));

    // One byte free: the double-byte character does not enter at all, so
    // the next key typed is not taken for its trail byte.
    ClearInputCharBuffer();
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(PushTypedChar('k'), 0);
    script.result = A_HIRAGANA;
    ImeComposition(IME_PART_RESULTSTR);
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(Take(), "k") << i;
    EXPECT_EQ(Take(), "");
    Type("z");
    EXPECT_EQ(Take(), "z");
}

TEST_F(ImeTest, CandidateListIsFetchedReadAndDropped)
{
    script.candidates = {"\x8A\xBF\x8E\x9A", "\x8A\xB4\x8E\x9A", "x"}; // 漢字, 感じ-like pairs, x
    EXPECT_EQ(ImeCandidateNotify(IME_NOTIFY_OPENCANDIDATE), 1);
    ASSERT_EQ(GetImeCandidateCount(), 3);
    char text[16];
    EXPECT_EQ(GetImeCandidate(1, text, sizeof(text)), 4);
    EXPECT_EQ(std::string(text), script.candidates[1]);
    EXPECT_EQ(GetImeCandidate(3, text, sizeof(text)), -1);
    EXPECT_EQ(GetImeCandidate(0, text, 4), -1); // no room for the terminator

    // A changed cursor drops the list.
    script.composition = "ab";
    script.cursorBytes = 1;
    ImeComposition(IME_PART_COMPSTR | IME_PART_CURSORPOS);
    EXPECT_EQ(GetImeCandidateCount(), 0);
    ImeCandidateNotify(IME_NOTIFY_CHANGECANDIDATE);
    EXPECT_EQ(GetImeCandidateCount(), 3);
    ImeCandidateNotify(IME_NOTIFY_CLOSECANDIDATE);
    EXPECT_EQ(GetImeCandidateCount(), 0);
    EXPECT_EQ(ImeCandidateNotify(IME_NOTIFY_SETOPENSTATUS), 0); // left to the binding
}

TEST_F(ImeTest, CandidateListWithOffsetsPastItsEndIsNotRead)
{
    script.candidates = {"abc"};
    ImeCandidateNotify(IME_NOTIFY_OPENCANDIDATE);
    // Damage the offset so that it points past the block.
    uint32_t bad = 1000;
    // 24 is where the offset table starts, so this overwrites the first entry in the stored list.
    // The whole block is only 32 bytes long, so GetImeCandidate must compare the offset with the
    // block's size before it follows it.
    memcpy(static_cast<unsigned char*>(ImeState.candidateList) + 24, &bad, 4);
    char text[16];
    EXPECT_EQ(GetImeCandidate(0, text, sizeof(text)), -1);
}

TEST_F(ImeTest, LastFieldGoneRestoresTheProgramsSetting)
{
    const int first = MakeKeyInput(16, 0);
    const int second = MakeKeyInput(16, 0);
    SetActiveKeyInput(first);
    // Two fields exist by now, yet the backend has been called only once.
    EXPECT_EQ(script.enableCalls, std::vector<int>{1});
    ImeStartComposition();
    script.composition = "ab";
    ImeComposition(IME_PART_COMPSTR);
    // This deletes the active field in the middle of a composition, but the IME setting depends on
    // whether a field is left, not on which one was active.
    DeleteKeyInput(first);
    EXPECT_EQ(script.enableCalls, std::vector<int>{1}); // a field is left
    DeleteKeyInput(second);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(script.enableCalls, (std::vector<int>{1, 0}));
    EXPECT_EQ(ImeState.composing, 0);
    EXPECT_EQ(ImeState.composition[0], '\0');

    // With the program's setting on, the IME stays enabled after the last field.
    SetImeEnable(1);
    const int third = MakeKeyInput(16, 0);
    DeleteKeyInput(third);
    // The list is cumulative: since the check above there was a single further call, with 1, and
    // no 0 when the last field went.
    EXPECT_EQ(script.enableCalls, (std::vector<int>{1, 0, 1}));
}

TEST_F(ImeTest, ClipboardCopyCutAndPaste)
{
    const int field = MakeKeyInput(32, 0);
    SetActiveKeyInput(field);
    SetKeyInputString(field, "hello");
    SetKeyInputSelect(field, 1, 3);
    Type("\x18"); // Ctrl+X
    ProcessKeyInput();
    EXPECT_EQ(script.clipboard, "el");
    EXPECT_EQ(FieldText(field), "hlo");
    // The cursor goes to the end first, so the paste gives "hloel". Pasted back where it was cut,
    // the text would only restore "hello" and prove less.
    Type("\x19\x16"); // End, Ctrl+V
    ProcessKeyInput();
    EXPECT_EQ(FieldText(field), "hloel");
}

} // namespace
