// ZrInputString: typed text. A process-wide ring of typed character bytes
// (CharBuffer) filled from the window's character and key messages and from
// the input method's result strings; the input method's composition string,
// cursor, clauses, attributes and candidate list; and the key-input handles,
// single-line text fields edited from the ring by ProcessKeyInput.
//
// Depends on ZrString (double-byte test under CharSet), ZrMemory, ZrLog and
// the input-method contract of ZrInputStringPlatform.h. Limits: 1024 bytes
// waiting in the ring, 256 key-input handles, a composition string of 1024
// bytes. Everything here runs on the window's thread.
#ifndef ZR_INPUT_STRING_H
#define ZR_INPUT_STRING_H

#include "ZrHandleOrigin.h"

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

enum {
    CHAR_BUFFER_SIZE = 1025, // positions 0..1024
    KEY_INPUT_MAX = 256,
    IME_STRING_SIZE = 1024,
    IME_CLAUSE_BYTES = 4096,
    IME_ATTRIBUTE_BYTES = 1024,
    KEY_INPUT_COLOR_COUNT = 23,
    IME_BLINK_INTERVAL_MS = 500
};

// Control codes that editing keys put into the ring.
enum {
    CTRL_CODE_DELETE = 0x10,
    CTRL_CODE_LEFT = 0x1D,
    CTRL_CODE_RIGHT = 0x1C,
    CTRL_CODE_UP = 0x1E,
    CTRL_CODE_DOWN = 0x1F,
    CTRL_CODE_HOME = 0x1A,
    CTRL_CODE_END = 0x19,
    CTRL_CODE_PAGEUP = 0x17,
    CTRL_CODE_PAGEDOWN = 0x15,
    CTRL_CODE_BACKSPACE = 0x08,
    CTRL_CODE_TAB = 0x09,
    CTRL_CODE_ENTER = 0x0D,
    CTRL_CODE_ESCAPE = 0x1B,
    CTRL_CODE_SELECTALL = 0x01,
    CTRL_CODE_COPY = 0x03,
    CTRL_CODE_PASTE = 0x16,
    CTRL_CODE_CUT = 0x18
};

// Virtual keys of the editing keys (the values are the system's).
enum {
    EDIT_VK_PRIOR = 0x21,
    EDIT_VK_NEXT = 0x22,
    EDIT_VK_END = 0x23,
    EDIT_VK_HOME = 0x24,
    EDIT_VK_LEFT = 0x25,
    EDIT_VK_UP = 0x26,
    EDIT_VK_RIGHT = 0x27,
    EDIT_VK_DOWN = 0x28,
    EDIT_VK_DELETE = 0x2E
};

// Parts of a composition event (the values of the input method's flags).
enum {
    IME_PART_COMPSTR = 0x8,
    IME_PART_COMPATTR = 0x10,
    IME_PART_COMPCLAUSE = 0x20,
    IME_PART_CURSORPOS = 0x80,
    IME_PART_RESULTSTR = 0x800
};

// Candidate notifications.
enum {
    IME_NOTIFY_CHANGECANDIDATE = 3,
    IME_NOTIFY_CLOSECANDIDATE = 4,
    IME_NOTIFY_OPENCANDIDATE = 5,
    IME_NOTIFY_SETOPENSTATUS = 8,
    IME_NOTIFY_SETCANDIDATEPOS = 9
};

struct CHAR_BUFFER {
    unsigned char data[CHAR_BUFFER_SIZE];
    int readPosition;
    int writePosition;
    // 1 where an editing key's code was stored with Shift held: the move
    // extends the field's selection.
    unsigned char shifted[CHAR_BUFFER_SIZE];
};

struct KEY_INPUT_COLOR {
    unsigned int color; // 0xRRGGBB
    int flag;
};

struct IME_STATE {
    int composing;
    char composition[IME_STRING_SIZE + 1];
    char result[IME_STRING_SIZE + 1];
    int cursor; // in characters of the composition string
    uint32_t clauses[IME_CLAUSE_BYTES / 4];
    int clauseCount;
    unsigned char attributes[IME_ATTRIBUTE_BYTES];
    int attributeCount;
    void* candidateList; // the input method's own layout, or null
    int candidateListSize;
    int open;
    int eventSeen;
    int blinkResetTime;
    int blinkInterval;
    int cursorVisible;
    int enableSetting;  // the program's wish (0 at start: the window starts with it off)
    int appliedSetting; // what was last applied to the window
    int inOpenStatusStep;
};

struct KeyInputData {
    int used;
    int check;
    char* buffer; // maxLength + 1 bytes, always terminated
    int maxLength;
    int length;
    int cursor;       // byte position, never inside a double-byte character
    int selectStart;  // -1 when nothing is selected
    int selectEnd;
    int flags;        // KEYINPUT_* of the public header
    int endState;     // 0 editing, 1 Enter, 2 cancelled
    HandleOrigin origin;
};

extern CHAR_BUFFER CharBuffer;
extern IME_STATE ImeState;

int PushTypedChar(unsigned char byte);
// out holds 2 bytes, 4 in UTF-8 mode.
int TakeInputChar(char* out, int consume);
int IsControlChar(unsigned char byte);
int InitCharBuffer();
int EndKeyInput();
void ProcessKeyInput();
int ReleaseKeyInputHandle(int handle);
// Field number index (0 up): 0 with its handle and origin (null when the
// field is free), -1 past the last field.
int GetKeyInputOrigin(int index, int* handle, const HandleOrigin** origin);

// Window-procedure duties: a character message (10 stored as 13, refused
// control codes dropped) and a key-down of an editing key, with whether Shift
// was held. Each returns 1 when it stored a byte.
int StoreCharMessage(unsigned int character);
// UTF-8 mode: a character message of a Unicode window, one UTF-16 unit (a
// surrogate pair arrives as two messages). Stores the character in UTF-8,
// whole or not at all; 1 when it stored it or keeps a high surrogate.
int StoreWideCharMessage(unsigned int unit);
int StoreKeyDownCode(unsigned int virtualKey, int shift = 0);

// Input-method events, driven by the binding's message handler.
void ImeNoteEvent();
void ImeStartComposition();
void ImeEndComposition();
void ImeComposition(unsigned int parts);
// A candidate list whose strings are UTF-16 (little-endian units) as the
// same list with UTF-8 strings, for UTF-8 mode. With a null out only the
// size it needs. -1 for a list whose counts or offsets lie outside it.
int CandidateListToUtf8(const unsigned char* wide, int wideSize, unsigned char* out, int outSize);
// Candidate notifications 3, 4, 5, 9; returns 1 when handled here.
int ImeCandidateNotify(unsigned int code);

KeyInputData* GetKeyInputData(int handle);
const KEY_INPUT_COLOR* GetKeyInputColors();
int GetKeyInputCursorVisible(); // the blinking cursor's phase

} // namespace Zorvik

#endif
