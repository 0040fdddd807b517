// ZrInputString: the typed-character ring, the input method's composition
// state and the key-input fields (see ZrInputString.h).
#include "ZrInputString.h"

#include "ZrInputStringPlatform.h"
#include "ZrLibrary.h" // AbortLibrary, GetMilliCount
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrString.h" // IsLeadByte, CharLength, CharSet
#include "ZrTime.h"   // OsVersionCode

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

// Typed bytes and key codes wait in a ring until ProcessKeyInput drains them, one character per
// pass, into the field whose handle is active. Text committed by the input method takes the same
// road: ImeComposition pushes it into the ring as if it had been typed. Fields live in a fixed
// table and are reached through handles that carry a slot number and a check value, so a released
// handle stops working. Positions, lengths and limits of a field count bytes and are kept on
// character boundaries of the current character set. The input method is reached through a
// replaceable backend table whose members may be null. InitCharBuffer has to run first, because it
// sets the colours and the blink interval.
enum { KEY_INPUT_HANDLE_TYPE = 9, KEY_INPUT_CHECK_LIMIT = 1023 };

// Equal read and write positions mean an empty ring, so one slot stays unused to tell a full ring
// from an empty one. The shifted array runs parallel to data and holds the Shift state of the same
// slot.
CHAR_BUFFER CharBuffer;
IME_STATE ImeState;

// A slot is free while its used member is 0. The slot's index is the low part of the field's
// handle.
static KeyInputData KeyInputs[KEY_INPUT_MAX];
// Holds a handle, not an index, and -1 for none. It is looked up through GetKeyInputData at each
// use, so a stale value finds no field.
static int ActiveKeyInput = -1;
// Check value for the next field made. It runs from 0 to 1022 and wraps, so a reused slot gets a
// handle different from the one released before it.
static int NextCheck = 0;
static KEY_INPUT_COLOR KeyInputColors[KEY_INPUT_COLOR_COUNT];
static const IME_BACKEND* Backend = nullptr;

// Fetches the platform's backend on first use and keeps it. The result can still be null, which is
// why callers test both the table and the member they want.
static const IME_BACKEND* ActiveBackend()
{
    if (Backend == nullptr) Backend = GetPlatformImeBackend();
    return Backend;
}

// Passing null drops the current table, and the next ActiveBackend call fetches the platform's
// again.
void SetImeBackend(const IME_BACKEND* backend) { Backend = backend; }

// ---- The ring -------------------------------------------------------------

static int NextPosition(int position) { return position + 1 >= CHAR_BUFFER_SIZE ? 0 : position + 1; }

static int IsCharBufferFull()
{
    // Full means one more step of the write position would land on the read position and make the
    // ring look empty.
    return NextPosition(CharBuffer.writePosition) == CharBuffer.readPosition;
}

static int PushByte(unsigned char byte, int shifted)
{
    // When the ring is full the new byte is refused and the waiting ones stay, so earlier input
    // keeps its order.
    if (IsCharBufferFull()) return -1;
    CharBuffer.data[CharBuffer.writePosition] = byte;
    CharBuffer.shifted[CharBuffer.writePosition] = static_cast<unsigned char>(shifted);
    CharBuffer.writePosition = NextPosition(CharBuffer.writePosition);
    return 0;
}

int PushTypedChar(unsigned char byte) { return PushByte(byte, 0); }

static int FreeRingBytes()
{
    // The size is added before the remainder because the write position may have wrapped below the
    // read position. With read at 5 and write at 2, size - 3 bytes wait and 2 are free, the gap
    // slot not counted.
    const int waiting = (CharBuffer.writePosition - CharBuffer.readPosition + CHAR_BUFFER_SIZE) % CHAR_BUFFER_SIZE;
    return CHAR_BUFFER_SIZE - 1 - waiting;
}

// Pushes the characters of text in order while each fits whole, so that a
// lead byte never waits alone for a trail byte that was not stored.
static void PushWholeChars(const char* text)
{
    for (int i = 0; text[i] != '\0';) {
        const int bytes = CharLength(text + i, CharSet);
        // Stops at the first character that does not fit and drops the rest, even if a shorter one
        // later would fit. The stored text is thus an unbroken beginning of the original.
        if (bytes > FreeRingBytes()) return;
        for (int k = 0; k < bytes; ++k) PushTypedChar(static_cast<unsigned char>(text[i + k]));
        i += bytes;
    }
}

// True for the nine codes StoreKeyDownCode can put into the ring. They share the ring with text
// bytes, so readers need this test to tell a key from a character.
int IsControlChar(unsigned char byte)
{
    switch (byte) {
    case CTRL_CODE_DELETE:
    case CTRL_CODE_LEFT:
    case CTRL_CODE_RIGHT:
    case CTRL_CODE_UP:
    case CTRL_CODE_DOWN:
    case CTRL_CODE_HOME:
    case CTRL_CODE_END:
    case CTRL_CODE_PAGEUP:
    case CTRL_CODE_PAGEDOWN:
        return 1;
    default:
        return 0;
    }
}

// The bytes a UTF-8 sequence begun by lead announces.
static int Utf8SequenceBytes(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }

// UTF-8 mode: the character at the read position, 0 while its sequence is
// still arriving; bytes that form no character come out one at a time.
static int TakeUtf8Char(char* out, int consume)
{
    const int waiting = (CharBuffer.writePosition - CharBuffer.readPosition + CHAR_BUFFER_SIZE) % CHAR_BUFFER_SIZE;
    const unsigned char first = CharBuffer.data[CharBuffer.readPosition];
    const int wanted = IsLeadByte(first, CHARSET_UTF8) ? Utf8SequenceBytes(first) : 1;
    // Nothing is consumed here, so the same lead byte is examined again once more bytes have
    // arrived.
    if (wanted > waiting) return 0;
    // One byte more than the longest sequence, zero-filled, so CharLength always sees terminated
    // text.
    char sequence[5] = {};
    int at = CharBuffer.readPosition;
    for (int i = 0; i < wanted; ++i, at = NextPosition(at)) sequence[i] = static_cast<char>(CharBuffer.data[at]);
    const int length = CharLength(sequence, CHARSET_UTF8);
    memcpy(out, sequence, static_cast<size_t>(length));
    // Moves on by the length CharLength found, not by the length the lead byte announced. Bytes
    // after a broken sequence therefore stay in the ring and are read as characters of their own.
    if (consume) CharBuffer.readPosition = (CharBuffer.readPosition + length) % CHAR_BUFFER_SIZE;
    return length;
}

// Returns the byte count of the next character, or 0 when the ring is empty or holds only part of
// one. With consume 0 it only peeks. The result is not terminated for every length, and out needs
// room for 4 bytes in UTF-8 mode.
int TakeInputChar(char* out, int consume)
{
    if (out == nullptr) return 0;
    out[0] = out[1] = 0;
    if (CharBuffer.readPosition == CharBuffer.writePosition) return 0;
    if (IsUtf8Mode()) return TakeUtf8Char(out, consume);
    const int start = CharBuffer.readPosition;
    const unsigned char first = CharBuffer.data[start];
    int after = NextPosition(start);
    int result = 1;
    out[0] = static_cast<char>(first);
    // The control test comes first, so a key code is never taken for a lead byte and joined with
    // the byte behind it.
    if (!IsControlChar(first) && IsLeadByte(first, CharSet)) {
        // The trail byte has not arrived yet: leave the lead byte waiting.
        if (after == CharBuffer.writePosition) {
            out[0] = 0;
            return 0;
        }
        out[1] = static_cast<char>(CharBuffer.data[after]);
        after = NextPosition(after);
        result = 2;
    }
    if (consume) CharBuffer.readPosition = after;
    return result;
}

// Returns 1 when the byte was stored, 0 when it was filtered out or the ring was full. Only the
// low 8 bits of character are used.
int StoreCharMessage(unsigned int character)
{
    unsigned char byte = static_cast<unsigned char>(character);
    // Line feed becomes carriage return, so both line-end codes reach the field as the same byte.
    if (byte == 0x0A) byte = 0x0D;
    if (byte < 0x20) {
        static const unsigned char kept[] = {0x08, 0x09, 0x0D, 0x10, 0x1B, 0x03, 0x16, 0x18, 0x01};
        // Control bytes outside the list are dropped before the ring: 0x02 returns 0, while 0x08
        // and 0x16 pass.
        if (memchr(kept, byte, sizeof(kept)) == nullptr) return 0;
    }
    return PushTypedChar(byte) == 0 ? 1 : 0;
}

int StoreWideCharMessage(unsigned int unit)
{
    // Carries the first half of a surrogate pair from one call to the next; 0 means no half is
    // waiting.
    static unsigned int highSurrogate;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        highSurrogate = unit;
        // Reports success although nothing is in the ring yet; the character is stored when its
        // second half arrives.
        return 1;
    }
    uint32_t codePoint = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (highSurrogate == 0) return 0; // half a pair is no character
        // Each half supplies 10 bits. For 0xD83D and 0xDE00 this is 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        codePoint = 0x10000 + ((highSurrogate - 0xD800) << 10) + (unit - 0xDC00);
    }
    // Cleared for each unit that gets this far, so a high half followed by an ordinary character
    // is forgotten and cannot pair with a later low half.
    highSurrogate = 0;
    // ASCII takes the single-byte path to get the same line-end conversion and control filter.
    if (codePoint < 0x80) return StoreCharMessage(codePoint);
    char bytes[5] = {};
    const int length = EncodeUtf8Char(codePoint, bytes);
    // Room is checked for the whole sequence beforehand, so the return value can say whether the
    // character went in.
    if (length > FreeRingBytes()) return 0;
    PushWholeChars(bytes);
    return 1;
}

// Turns an editing key into its ring code, with Shift recorded beside it. The field is processed
// later, when the key may already be up, so the state has to travel with the code. Returns 0 for
// other keys and for a full ring.
int StoreKeyDownCode(unsigned int virtualKey, int shift)
{
    static const struct {
        unsigned int key;
        unsigned char code;
    } table[] = {
        {EDIT_VK_DELETE, CTRL_CODE_DELETE}, {EDIT_VK_LEFT, CTRL_CODE_LEFT},  {EDIT_VK_RIGHT, CTRL_CODE_RIGHT},
        {EDIT_VK_UP, CTRL_CODE_UP},         {EDIT_VK_DOWN, CTRL_CODE_DOWN},  {EDIT_VK_HOME, CTRL_CODE_HOME},
        {EDIT_VK_END, CTRL_CODE_END},       {EDIT_VK_PRIOR, CTRL_CODE_PAGEUP}, {EDIT_VK_NEXT, CTRL_CODE_PAGEDOWN},
    };
    for (const auto& row : table) {
        if (row.key != virtualKey) continue;
        if (IsCharBufferFull()) return 0;
        return PushByte(row.code, shift ? 1 : 0) == 0 ? 1 : 0;
    }
    return 0;
}

// ---- Colours --------------------------------------------------------------

static void ResetKeyInputColors()
{
    // Colours are packed as 0xRRGGBB, the same form SetKeyInputStringColor builds.
    static const unsigned int defaults[KEY_INPUT_COLOR_COUNT] = {
        0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0x808080, 0xFFFFFF, 0x000000, 0x000000,
        0xFFFF00, 0x00FFFF, 0xFFFFFF, 0x000000, 0x000000, 0xFF0000, 0xFFFFFF, 0x000000,
        0xFF0000, 0x000000, 0x000000, 0xFFFF00, 0x000000, 0xFFFF14, 0x000000,
    };
    for (int i = 0; i < KEY_INPUT_COLOR_COUNT; ++i) {
        KeyInputColors[i].color = defaults[i];
        KeyInputColors[i].flag = 0;
    }
}

// Points at the live table, so later colour changes show through the same pointer.
const KEY_INPUT_COLOR* GetKeyInputColors() { return KeyInputColors; }

// ---- Input method state -----------------------------------------------------

static void FreeCandidateList()
{
    if (ImeState.candidateList != nullptr) ZR_FREE(ImeState.candidateList);
    // Pointer and size are reset together, and CandidateAt then reports no candidates.
    ImeState.candidateList = nullptr;
    ImeState.candidateListSize = 0;
}

// Restarts the interval with the cursor shown, so it stays visible while keys or input method
// events keep coming.
static void ResetBlink()
{
    ImeState.blinkResetTime = GetMilliCount();
    ImeState.cursorVisible = 1;
}

void ImeNoteEvent()
{
    ImeState.eventSeen = 1;
    ResetBlink();
}

void ImeStartComposition()
{
    ImeState.cursor = 0;
    ImeState.composing = 1;
    // On systems after Windows XP the open flag follows the composition: it is set here and
    // cleared in ImeEndComposition. On older ones neither function touches it.
    if (OsVersionCode > OSVER_WINXP && ImeState.open == 0) ImeState.open = 1;
}

void ImeEndComposition()
{
    ImeState.composition[0] = '\0';
    ImeState.composing = 0;
    if (OsVersionCode > OSVER_WINXP && ImeState.open == 1) ImeState.open = 0;
}

// Returns what the backend reports, or -1 when it cannot read. A null buffer with size 0 asks for
// the byte count of a text part, while for the cursor part the return value is itself the
// position.
static int ReadPart(unsigned int part, void* buffer, int size)
{
    const IME_BACKEND* backend = ActiveBackend();
    if (backend == nullptr || backend->ReadComposition == nullptr) return -1;
    return backend->ReadComposition(part, buffer, size);
}

// Reads a text part into out (IME_STRING_SIZE + 1 bytes), terminated; a
// longer text is cut at the last character boundary that fits.
static void ReadTextPart(unsigned int part, char* out)
{
    // Emptied first, so each failure below leaves an empty string instead of the previous text.
    out[0] = '\0';
    const int needed = ReadPart(part, nullptr, 0);
    if (needed <= 0) return;
    if (needed <= IME_STRING_SIZE) {
        const int length = ReadPart(part, out, IME_STRING_SIZE);
        // The second read may give another length than the query did; a count outside the buffer
        // is treated as no text.
        out[length > 0 && length <= IME_STRING_SIZE ? length : 0] = '\0';
        return;
    }
    // A long text is read whole into a temporary block, because the cut has to be found by walking
    // its characters from the start.
    char* whole = static_cast<char*>(ZR_ALLOC(static_cast<size_t>(needed) + 1));
    if (whole == nullptr) return;
    const int length = ReadPart(part, whole, needed);
    if (length > 0 && length <= needed) {
        whole[length] = '\0';
        const int kept = CharBoundaryBefore(whole, IME_STRING_SIZE, CharSet);
        memcpy(out, whole, static_cast<size_t>(kept));
        out[kept] = '\0';
    }
    ZR_FREE(whole);
}

static void ReadCompositionText() { ReadTextPart(IME_PART_COMPSTR, ImeState.composition); }

// Characters of the composition string before byte offset `bytes`.
static int CharactersBefore(const char* text, int bytes)
{
    int characters = 0;
    // Counts a character once its first byte lies before the offset. With two 2-byte characters,
    // offset 4 gives 2, and so does offset 3.
    for (int i = 0; i < bytes && text[i] != '\0'; ++characters)
        i += CharLength(text + i, CharSet);
    return characters;
}

// Takes over the parts named in the bit set. The text is read before the cursor, because the
// cursor arrives as a byte offset and is turned into a character count using that text.
void ImeComposition(unsigned int parts)
{
    if (parts & IME_PART_COMPSTR) ReadCompositionText();
    if (parts & IME_PART_RESULTSTR) {
        ReadTextPart(IME_PART_RESULTSTR, ImeState.result);
        // The committed text joins the ring behind what was typed before it and reaches the active
        // field through ProcessKeyInput.
        PushWholeChars(ImeState.result);
        // Read again after a commit, so the stored composition shows what the input method still
        // holds.
        ReadCompositionText();
        FreeCandidateList();
    }
    if (parts & IME_PART_CURSORPOS) {
        const int bytes = ReadPart(IME_PART_CURSORPOS, nullptr, 0);
        const int cursor = CharactersBefore(ImeState.composition, bytes > 0 ? bytes : 0);
        // A moved cursor makes the stored candidates stale, so they are dropped until the next
        // candidate notification fetches them.
        if (cursor != ImeState.cursor) FreeCandidateList();
        ImeState.cursor = cursor;
    }
    if (parts & IME_PART_COMPCLAUSE) {
        const int bytes = ReadPart(IME_PART_COMPCLAUSE, ImeState.clauses, IME_CLAUSE_BYTES);
        // Each clause entry takes 4 bytes, so 12 bytes give a count of 3. An error or an oversized
        // answer gives 0, and the array is then not to be read.
        ImeState.clauseCount = bytes > 0 && bytes <= IME_CLAUSE_BYTES ? bytes / 4 : 0;
    }
    if (parts & IME_PART_COMPATTR) {
        const int bytes = ReadPart(IME_PART_COMPATTR, ImeState.attributes, IME_ATTRIBUTE_BYTES);
        ImeState.attributeCount = bytes > 0 && bytes <= IME_ATTRIBUTE_BYTES ? bytes : 0;
    }
}

static void FetchCandidateList()
{
    const IME_BACKEND* backend = ActiveBackend();
    if (backend == nullptr || backend->ReadCandidateList == nullptr) return;
    // The old list goes before the new one is asked for, so a failed fetch leaves no list rather
    // than an outdated one.
    FreeCandidateList();
    const int size = backend->ReadCandidateList(nullptr, 0);
    if (size <= 0) return;
    void* list = ZR_ALLOC(static_cast<size_t>(size));
    if (list == nullptr) {
        char message[160];
        FormatStringN(message, sizeof(message),
                     "漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )", size);
        AbortLibrary(message);
    }
    // The block is not yet in ImeState at this point, so a failed read can free it without leaving
    // a dangling pointer there.
    if (backend->ReadCandidateList(list, size) <= 0) {
        ZR_FREE(list);
        char message[96];
        FormatStringN(message, sizeof(message), "漢字変換候補の取得に失敗しました  BufSize:%d\n", size);
        WriteLog(message);
        return;
    }
    // From here ImeState owns the block, and FreeCandidateList releases it.
    ImeState.candidateList = list;
    ImeState.candidateListSize = size;
}

// The UTF-16 string at offset (terminated inside the list) as UTF-8 into out
// when out is not null; its UTF-8 bytes with the terminator, or -1.
static int CandidateUtf8(const unsigned char* wide, int wideSize, uint32_t offset, unsigned char* out)
{
    int bytes = 0;
    for (uint32_t at = offset;; at += 2) {
        // Reaching the end of the list without a zero unit fails the whole string, so nothing past
        // wideSize is read.
        if (at + 2 > static_cast<uint32_t>(wideSize)) return -1;
        uint32_t unit = wide[at] | wide[at + 1] << 8;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 4 <= static_cast<uint32_t>(wideSize)) {
            const uint32_t low = wide[at + 2] | wide[at + 3] << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                // Skips the second half of the pair; the loop's own step then passes the first.
                at += 2;
            }
        }
        char encoded[4];
        const int length = EncodeUtf8Char(unit, encoded);
        if (out != nullptr) memcpy(out + bytes, encoded, static_cast<size_t>(length));
        bytes += length;
    }
    if (out != nullptr) out[bytes] = 0;
    // Counts the terminator too: one ASCII letter and one 3-byte character give 1 + 3 + 1 = 5.
    return bytes + 1;
}

// Works in two passes: the first checks the strings and adds up their UTF-8 sizes, the second
// writes them. With out null it returns the size needed, otherwise the bytes written, and -1 for a
// malformed list or too small a buffer. The buffers must not overlap, since the source is still
// read during the second pass.
int CandidateListToUtf8(const unsigned char* wide, int wideSize, unsigned char* out, int outSize)
{
    const int header = 6 * 4;
    if (wide == nullptr || wideSize < header) return -1;
    uint32_t count;
    memcpy(&count, wide + 8, 4);
    // Checked by division before count is multiplied, so a huge count cannot overflow the table
    // size below.
    if (count > static_cast<uint32_t>(wideSize - header) / 4) return -1;
    const int table = header + 4 * static_cast<int>(count);
    int size = table;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset;
        memcpy(&offset, wide + header + 4 * i, 4);
        const int bytes = CandidateUtf8(wide, wideSize, offset, nullptr);
        if (bytes < 0) return -1;
        size += bytes;
    }
    if (out == nullptr) return size;
    if (outSize < size) return -1;
    // Style, count, selection and paging carry over unchanged, because the conversion keeps the
    // number and order of candidates.
    memcpy(out, wide, header);
    memcpy(out, &size, 4); // dwSize: the new list's
    int at = table;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset;
        memcpy(&offset, wide + header + 4 * i, 4);
        // Strings are laid end to end after the offset table. Two strings of 5 and 3 bytes start
        // at 24 + 8 = 32 and at 37, and the list is 40 bytes long.
        const uint32_t newOffset = static_cast<uint32_t>(at);
        memcpy(out + header + 4 * i, &newOffset, 4);
        at += CandidateUtf8(wide, wideSize, offset, out + at);
    }
    return size;
}

// Returns 1 for the notifications handled here and 0 for others. Opening, changing and moving the
// candidate window all fetch the list anew.
int ImeCandidateNotify(unsigned int code)
{
    switch (code) {
    case IME_NOTIFY_CHANGECANDIDATE:
    case IME_NOTIFY_OPENCANDIDATE:
    case IME_NOTIFY_SETCANDIDATEPOS:
        FetchCandidateList();
        return 1;
    case IME_NOTIFY_CLOSECANDIDATE:
        FreeCandidateList();
        return 1;
    default:
        return 0;
    }
}

// The candidate list's layout: size, style, count, selection, page start,
// page size, then count offsets from the list's start to terminated strings.
static const char* CandidateAt(int index, int* count)
{
    const int header = 6 * 4;
    *count = 0;
    if (ImeState.candidateList == nullptr || ImeState.candidateListSize < header) return nullptr;
    const unsigned char* list = static_cast<const unsigned char*>(ImeState.candidateList);
    uint32_t listed;
    memcpy(&listed, list + 8, 4);
    // The count is limited to the offsets the block can hold: a 32-byte list has room for (32 -
    // 24) / 4 = 2, whatever its count field says.
    const uint32_t room = static_cast<uint32_t>(ImeState.candidateListSize - header) / 4;
    *count = static_cast<int>(listed < room ? listed : room);
    if (index < 0 || index >= *count) return nullptr;
    uint32_t offset;
    memcpy(&offset, list + header + 4 * index, 4);
    if (offset >= static_cast<uint32_t>(ImeState.candidateListSize)) return nullptr;
    const char* text = reinterpret_cast<const char*>(list + offset);
    // The string must end inside the block, since callers measure it with StringLength. The
    // returned pointer lasts until the list is freed.
    if (memchr(text, 0, ImeState.candidateListSize - offset) == nullptr) return nullptr;
    return text;
}

// ---- Key-input fields -------------------------------------------------------

static int MakeKeyInputHandle(int index, int check)
{
    // Type in bits 26-30, check in bits 16-25, slot in the low 16. Slot 3 with check 5 gives
    // 0x24050003. Handles are positive, which leaves -1 free to mean none.
    return (KEY_INPUT_HANDLE_TYPE << 26) | (check << 16) | index;
}

KeyInputData* GetKeyInputData(int handle)
{
    if (handle < 0 || ((handle >> 26) & 0x1F) != KEY_INPUT_HANDLE_TYPE) return nullptr;
    const int index = handle & 0xFFFF;
    if (index >= KEY_INPUT_MAX) return nullptr;
    KeyInputData* data = &KeyInputs[index];
    // The check must match as well, so an old handle to a slot that has since been given to
    // another field is refused.
    if (!data->used || data->check != ((handle >> 16) & 0x3FF)) return nullptr;
    return data;
}

static void ApplyImeSetting(int enable)
{
    // The backend is called only on a change. The value is recorded even without a backend, so
    // appliedSetting is what was asked for last.
    if (ImeState.appliedSetting == enable) return;
    const IME_BACKEND* backend = ActiveBackend();
    if (backend != nullptr && backend->EnableIme != nullptr) backend->EnableIme(enable);
    ImeState.appliedSetting = enable;
}

static int AnyKeyInputUsed()
{
    for (const KeyInputData& data : KeyInputs)
        if (data.used) return 1;
    return 0;
}

int ReleaseKeyInputHandle(int handle)
{
    KeyInputData* data = GetKeyInputData(handle);
    if (data == nullptr) return -1;
    ZR_FREE(data->buffer);
    // Zeroes used as well, which frees the slot and invalidates the handle at once.
    memset(data, 0, sizeof(*data));
    if (ActiveKeyInput == handle) ActiveKeyInput = -1;
    if (!AnyKeyInputUsed()) {
        // With the last field gone, the user's choice from SetImeEnable applies again;
        // SetActiveKeyInput may have switched the input method on for a field.
        ApplyImeSetting(ImeState.enableSetting);
        if (!ImeState.appliedSetting) {
            FreeCandidateList();
            ImeState.composition[0] = '\0';
            ImeState.composing = 0;
        }
    }
    return 0;
}

// Lets a caller walk the slots by index. A free slot still returns 0, with handle -1 and a null
// origin; -1 is returned only for an index outside the table.
int GetKeyInputOrigin(int index, int* handle, const HandleOrigin** origin)
{
    if (index < 0 || index >= KEY_INPUT_MAX) return -1;
    const KeyInputData& data = KeyInputs[index];
    *handle = data.used ? MakeKeyInputHandle(index, data.check) : -1;
    *origin = data.used ? &data.origin : nullptr;
    return 0;
}

int EndKeyInput()
{
    for (int i = 0; i < KEY_INPUT_MAX; ++i)
        if (KeyInputs[i].used) ReleaseKeyInputHandle(MakeKeyInputHandle(i, KeyInputs[i].check));
    FreeCandidateList();
    ActiveKeyInput = -1;
    return 0;
}

int InitCharBuffer()
{
    WriteLog("文字コードバッファの初期化を行います... ");
    // Both input method settings are carried over the memset, so a restart keeps the user's choice
    // and still knows what the backend was last told.
    const int enableSetting = ImeState.enableSetting;
    const int appliedSetting = ImeState.appliedSetting;
    // Must come before the memset, which would otherwise wipe the only pointer to the block.
    FreeCandidateList();
    memset(&CharBuffer, 0, sizeof(CharBuffer));
    memset(&ImeState, 0, sizeof(ImeState));
    ImeState.enableSetting = enableSetting;
    ImeState.appliedSetting = appliedSetting;
    ResetKeyInputColors();
    ActiveKeyInput = -1;
    ImeState.blinkInterval = IME_BLINK_INTERVAL_MS;
    ImeState.cursorVisible = 1;
    WriteLog("完了しました\n");
    return 0;
}

// Length of the character that starts at byte i of the field's text (the
// buffer is kept terminated at its length).
static int CharLengthAt(const KeyInputData* data, int i) { return CharLength(data->buffer + i, CharSet); }

static int PreviousCharStart(const KeyInputData* data, int position)
{
    int start = 0;
    // Walks from the start of the text, because in a double-byte character set a byte seen on its
    // own cannot be told to be a lead or a trail byte. With characters of 2, 1 and 2 bytes,
    // position 5 gives 3.
    for (int i = 0; i < position; i += CharLengthAt(data, i)) start = i;
    return start;
}

static void ClearSelection(KeyInputData* data) { data->selectStart = data->selectEnd = -1; }

static int HasSelection(const KeyInputData* data)
{
    // Two equal ends count as no selection. The ends are stored in the order they were made, so
    // selectStart may be the larger; SelectionLow and SelectionHigh sort them.
    return data->selectStart >= 0 && data->selectEnd >= 0 && data->selectStart != data->selectEnd;
}

static int SelectionLow(const KeyInputData* data)
{
    return data->selectStart < data->selectEnd ? data->selectStart : data->selectEnd;
}

static int SelectionHigh(const KeyInputData* data)
{
    return data->selectStart < data->selectEnd ? data->selectEnd : data->selectStart;
}

// Expects 0 <= from <= to <= length, both on character boundaries. The cursor is left to the
// caller.
static void DeleteBytes(KeyInputData* data, int from, int to)
{
    memmove(data->buffer + from, data->buffer + to, static_cast<size_t>(data->length - to));
    data->length -= to - from;
    data->buffer[data->length] = '\0';
}

// Removes the selection (in either order) and moves the cursor to its start.
static void DeleteSelection(KeyInputData* data)
{
    int from = SelectionLow(data);
    int to = SelectionHigh(data);
    if (to > data->length) to = data->length;
    if (from < to) DeleteBytes(data, from, to);
    ClearSelection(data);
    data->cursor = from < data->length ? from : data->length;
}

static int AcceptsChar(const KeyInputData* data, const char* character, int bytes)
{
    if (bytes == 2) return (data->flags & (KEYINPUT_SINGLE_BYTE_ONLY | KEYINPUT_NUMBER_ONLY)) == 0;
    const unsigned char c = static_cast<unsigned char>(character[0]);
    // Also filters pasted text, so line breaks and tabs from the clipboard do not enter the field.
    if (c < 0x20) return 0;
    // Judges single characters and not the form of the number, so "1-2." can be entered.
    if (data->flags & KEYINPUT_NUMBER_ONLY) return (c >= '0' && c <= '9') || c == '-' || c == '.';
    return 1;
}

static void InsertText(KeyInputData* data, const char* text, int bytes)
{
    // The selection goes first, so the room it frees counts for the limit below. In a full field
    // of 5 bytes with 2 selected, one new byte gives 3 + 1 = 4 and fits.
    if (HasSelection(data)) DeleteSelection(data);
    if (data->length + bytes > data->maxLength) return;
    // The extra byte moves the terminator along with the tail.
    memmove(data->buffer + data->cursor + bytes, data->buffer + data->cursor,
            static_cast<size_t>(data->length - data->cursor + 1));
    memcpy(data->buffer + data->cursor, text, static_cast<size_t>(bytes));
    data->length += bytes;
    data->cursor += bytes;
}

static void CopySelection(const KeyInputData* data)
{
    if (!HasSelection(data)) return;
    const IME_BACKEND* backend = ActiveBackend();
    const int from = SelectionLow(data);
    const int to = SelectionHigh(data);
    // The length is passed because the selected part is not terminated at its end.
    if (backend != nullptr && backend->CopyText != nullptr) backend->CopyText(data->buffer + from, to - from);
}

static void PasteClipboard(KeyInputData* data)
{
    const IME_BACKEND* backend = ActiveBackend();
    if (backend == nullptr || backend->PasteText == nullptr) return;
    char text[IME_STRING_SIZE + 1];
    const int length = backend->PasteText(text, IME_STRING_SIZE);
    text[length > 0 && length <= IME_STRING_SIZE ? length : 0] = '\0';
    // Inserted one character at a time, so characters the field refuses are skipped and the others
    // still go in. The first one inserted replaces the selection; if none is accepted, the
    // selection stays.
    for (int i = 0; text[i] != '\0';) {
        const int bytes = CharLength(text + i, CharSet);
        if (AcceptsChar(data, text + i, bytes)) InsertText(data, text + i, bytes);
        i += bytes;
    }
}

// The cursor moves to position; with Shift the selection runs from its
// anchor (the end the cursor is not at, or the old cursor) to the cursor.
static void MoveCursor(KeyInputData* data, int position, int extend)
{
    if (extend) {
        // Example: with the cursor at 3, Shift+Right over a one-byte character selects 3 to 4.
        // Pressing it again finds the cursor at selectEnd, keeps 3 as the anchor and selects 3 to
        // 5.
        const int anchor = !HasSelection(data) ? data->cursor
                           : data->cursor == data->selectStart ? data->selectEnd
                                                               : data->selectStart;
        data->selectStart = anchor;
        data->selectEnd = position;
    } else {
        ClearSelection(data);
    }
    data->cursor = position;
}

static int CharAfter(const KeyInputData* data, int position)
{
    return position < data->length ? position + CharLengthAt(data, position) : position;
}

static int CharBefore(const KeyInputData* data, int position)
{
    return position > 0 ? PreviousCharStart(data, position) : 0;
}

// Carries out one editing key on the field. Enter and Escape also clear ActiveKeyInput, which ends
// the loop in ProcessKeyInput; input behind them stays in the ring for the next active field.
static void ApplyControlCode(KeyInputData* data, unsigned char code, int shifted)
{
    switch (code) {
    case CTRL_CODE_ENTER:
        data->endState = 1;
        ActiveKeyInput = -1;
        break;
    case CTRL_CODE_ESCAPE:
        // Without this flag Escape is swallowed and the field stays active.
        if (data->flags & KEYINPUT_CANCEL_VALID) {
            data->endState = 2;
            ActiveKeyInput = -1;
        }
        break;
    case CTRL_CODE_BACKSPACE:
        if (HasSelection(data)) DeleteSelection(data);
        else if (data->cursor > 0) {
            const int start = PreviousCharStart(data, data->cursor);
            DeleteBytes(data, start, data->cursor);
            data->cursor = start;
        }
        break;
    case CTRL_CODE_DELETE:
        if (HasSelection(data)) DeleteSelection(data);
        else if (data->cursor < data->length) DeleteBytes(data, data->cursor, data->cursor + CharLengthAt(data, data->cursor));
        break;
    // Without Shift, left and right collapse a selection to its start or end.
    case CTRL_CODE_LEFT:
        MoveCursor(data, !shifted && HasSelection(data) ? SelectionLow(data) : CharBefore(data, data->cursor), shifted);
        break;
    case CTRL_CODE_RIGHT:
        MoveCursor(data, !shifted && HasSelection(data) ? SelectionHigh(data) : CharAfter(data, data->cursor), shifted);
        break;
    case CTRL_CODE_HOME: MoveCursor(data, 0, shifted); break;
    case CTRL_CODE_END: MoveCursor(data, data->length, shifted); break;
    case CTRL_CODE_SELECTALL:
        data->selectStart = 0;
        data->selectEnd = data->length;
        data->cursor = data->length;
        break;
    case CTRL_CODE_COPY: CopySelection(data); break;
    case CTRL_CODE_CUT:
        // Copying has to come first, since deleting clears both the text and the selection.
        CopySelection(data);
        if (HasSelection(data)) DeleteSelection(data);
        break;
    case CTRL_CODE_PASTE: PasteClipboard(data); break;
    default: break; // tab, up, down and the page keys do nothing in a one-line field
    }
}

// Advances the cursor blink, then feeds waiting input to the active field. Blinking goes on
// without an active field, but the ring is then left untouched.
void ProcessKeyInput()
{
    const int now = GetMilliCount();
    if (now - ImeState.blinkResetTime >= ImeState.blinkInterval) {
        ImeState.cursorVisible ^= 1;
        ImeState.blinkResetTime = now;
    }
    char character[4];
    for (;;) {
        // Looked up again on each pass, because the character just handled may have ended the
        // input.
        KeyInputData* data = GetKeyInputData(ActiveKeyInput);
        if (data == nullptr) return;
        // Read before TakeInputChar, which moves the read position past this slot.
        const int shifted = CharBuffer.shifted[CharBuffer.readPosition];
        const int bytes = TakeInputChar(character, 1);
        // Zero means an empty ring or a character still arriving; the rest is picked up by a later
        // call.
        if (bytes == 0) return;
        ResetBlink();
        const unsigned char first = static_cast<unsigned char>(character[0]);
        // Key codes can lie above 0x20, so the range test alone would insert them as text.
        if (bytes == 1 && (first < 0x20 || IsControlChar(first))) ApplyControlCode(data, first, shifted);
        else if (AcceptsChar(data, character, bytes)) InsertText(data, character, bytes);
    }
}

// ---- Public calls -----------------------------------------------------------

int ClearInputCharBuffer()
{
    CharBuffer.readPosition = CharBuffer.writePosition = 0;
    return 0;
}

int MakeKeyInput(int maxLength, int flags)
{
    HandleOriginScope origin("MakeKeyInput", "%d", maxLength);
    // The limit counts bytes, not characters, and may be at most 65536.
    if (maxLength <= 0 || maxLength > 0x10000) return -1;
    for (int i = 0; i < KEY_INPUT_MAX; ++i) {
        KeyInputData* data = &KeyInputs[i];
        if (data->used) continue;
        // Allocated before the slot is touched, so a failure leaves the slot free. Zero-filled
        // with one extra byte, which makes the new field's text empty and terminated.
        char* buffer = static_cast<char*>(ZR_ALLOC_ZERO(static_cast<size_t>(maxLength) + 1));
        if (buffer == nullptr) {
            WriteLogF("%sハンドルのデータを格納するメモリ領域の確保に失敗しました", "キー入力");
            return -1;
        }
        memset(data, 0, sizeof(*data));
        data->used = 1;
        data->check = NextCheck;
        NextCheck = (NextCheck + 1) % KEY_INPUT_CHECK_LIMIT;
        data->buffer = buffer;
        data->maxLength = maxLength;
        data->flags = flags;
        CaptureHandleOrigin(&data->origin);
        ClearSelection(data);
        return MakeKeyInputHandle(i, data->check);
    }
    WriteLogF("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", "キー入力", KEY_INPUT_MAX);
    return -1;
}

int DeleteKeyInput(int keyInput) { return ReleaseKeyInputHandle(keyInput); }

// An unknown handle returns -1 and leaves the present active field in place; -1 deactivates
// without releasing anything.
int SetActiveKeyInput(int keyInput)
{
    if (keyInput == -1) {
        ActiveKeyInput = -1;
        return 0;
    }
    KeyInputData* data = GetKeyInputData(keyInput);
    if (data == nullptr) return -1;
    // Forgets an earlier Enter or Escape, so a finished field can be edited again with its text
    // kept.
    data->endState = 0;
    ActiveKeyInput = keyInput;
    // A field that takes double-byte text needs the input method.
    if ((data->flags & (KEYINPUT_SINGLE_BYTE_ONLY | KEYINPUT_NUMBER_ONLY)) == 0) ApplyImeSetting(1);
    ResetBlink();
    return 0;
}

int GetActiveKeyInput() { return ActiveKeyInput; }

// Returns 0 while input goes on, 1 after Enter, 2 after Escape and -1 for an unknown handle.
int CheckKeyInput(int keyInput)
{
    const KeyInputData* data = GetKeyInputData(keyInput);
    return data == nullptr ? -1 : data->endState;
}

int GetKeyInputString(int keyInput, char* buffer, int bufferSize)
{
    const KeyInputData* data = GetKeyInputData(keyInput);
    // The buffer needs room for the terminator: a 5-byte text takes at least 6. Nothing is cut;
    // too small a buffer returns -1.
    if (data == nullptr || buffer == nullptr || bufferSize <= data->length) return -1;
    memcpy(buffer, data->buffer, static_cast<size_t>(data->length) + 1);
    return data->length;
}

int SetKeyInputString(int keyInput, const char* text)
{
    KeyInputData* data = GetKeyInputData(keyInput);
    if (data == nullptr || text == nullptr) return -1;
    // Text beyond maxLength is cut at a character boundary. The field's flags are not applied
    // here, so a number field can be given other text.
    const int length = CharBoundaryBefore(text, data->maxLength, CharSet);
    memcpy(data->buffer, text, static_cast<size_t>(length));
    data->buffer[length] = '\0';
    data->length = length;
    data->cursor = length;
    ClearSelection(data);
    return 0;
}

int GetKeyInputCursor(int keyInput)
{
    const KeyInputData* data = GetKeyInputData(keyInput);
    return data == nullptr ? -1 : data->cursor;
}

// Positions inside a double-byte character move to its start.
static int CharBoundaryAtOrBefore(const KeyInputData* data, int position)
{
    if (position >= data->length) return data->length;
    if (position <= 0) return 0;
    int i = 0;
    while (i + CharLengthAt(data, i) <= position) i += CharLengthAt(data, i);
    // With characters of 2, 1 and 2 bytes, position 4 falls inside the last one and gives 3.
    return i;
}

int SetKeyInputCursor(int keyInput, int position)
{
    KeyInputData* data = GetKeyInputData(keyInput);
    if (data == nullptr) return -1;
    data->cursor = CharBoundaryAtOrBefore(data, position);
    ClearSelection(data);
    return 0;
}

int SetKeyInputSelect(int keyInput, int start, int end)
{
    KeyInputData* data = GetKeyInputData(keyInput);
    if (data == nullptr) return -1;
    // A negative end clears the selection and leaves the cursor where it is.
    if (start < 0 || end < 0) {
        ClearSelection(data);
        return 0;
    }
    data->selectStart = CharBoundaryAtOrBefore(data, start);
    data->selectEnd = CharBoundaryAtOrBefore(data, end);
    // start may lie after end. The cursor goes to the end given last, so a following Shift+arrow
    // moves that end and keeps start as the anchor.
    data->cursor = data->selectEnd;
    return 0;
}

int GetKeyInputSelect(int keyInput, int* start, int* end)
{
    const KeyInputData* data = GetKeyInputData(keyInput);
    if (data == nullptr) return -1;
    // The ends are given in stored order, so start can be greater than end; both are -1 when
    // nothing is selected.
    if (start != nullptr) *start = HasSelection(data) ? data->selectStart : -1;
    if (end != nullptr) *end = HasSelection(data) ? data->selectEnd : -1;
    return 0;
}

int SetKeyInputStringColor(int slot, int r, int g, int b, int flag)
{
    if (slot < 0 || slot >= KEY_INPUT_COLOR_COUNT) return -1;
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return -1;
    // Red goes to the high byte: 255, 128, 0 gives 0xFF8000.
    KeyInputColors[slot].color = static_cast<unsigned int>(r << 16 | g << 8 | b);
    KeyInputColors[slot].flag = flag;
    return 0;
}

int GetKeyInputCursorVisible() { return ImeState.cursorVisible; }

int SetImeEnable(int enable)
{
    ImeState.enableSetting = enable ? 1 : 0;
    // While fields exist the choice is only remembered; releasing the last one applies it.
    if (!AnyKeyInputUsed()) ApplyImeSetting(ImeState.enableSetting);
    return 0;
}

int GetImeOpen() { return ImeState.open; }

int GetImeComposition(char* buffer, int bufferSize, int* cursor)
{
    // Counted in characters, not bytes, and written even when no composition is running.
    if (cursor != nullptr) *cursor = ImeState.cursor;
    if (!ImeState.composing || ImeState.composition[0] == '\0') {
        if (buffer != nullptr && bufferSize > 0) buffer[0] = '\0';
        return 0;
    }
    const int length = StringLength(ImeState.composition);
    // Too small or null a buffer is left alone and the needed length returned, so a caller can ask
    // for the size first.
    if (buffer == nullptr || bufferSize <= length) return length;
    memcpy(buffer, ImeState.composition, static_cast<size_t>(length) + 1);
    return length;
}

int GetImeCandidateCount()
{
    int count;
    // Index -1 matches no candidate, so only the count is filled in.
    CandidateAt(-1, &count);
    return count;
}

int GetImeCandidate(int index, char* buffer, int bufferSize)
{
    int count;
    const char* text = CandidateAt(index, &count);
    if (text == nullptr || buffer == nullptr) return -1;
    const int length = StringLength(text);
    // Unlike GetImeComposition, a short buffer gives -1 and not the length.
    if (bufferSize <= length) return -1;
    memcpy(buffer, text, static_cast<size_t>(length) + 1);
    return length;
}

} // namespace Zorvik
