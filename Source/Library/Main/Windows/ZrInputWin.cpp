// ZrInputWin: the input backend on Windows. DirectInput 7, else 8, through
// COM (keyboard, mouse, pads with force feedback); XInput controllers first
// ("xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"); without DirectInput
// the Windows key state and the multimedia joystick. Everything is loaded at
// run time; the data formats are built here so that no DirectInput import
// library is linked.
//
// Depends on ZrInput (state and rules), the window (ZrWindow.h), the platform
// libraries (winmm, ole32) and the system report's Windows version.
// Limits: 16 pads, 4 XInput controllers, 2 vibration motors per pad.
#include "../ZrInput.h"
#include "../ZrInputPlatform.h"

#include "../ZrLibrary.h"
#include "../ZrLibraryPlatform.h"
#include "../ZrLog.h"
#include "../ZrTime.h"
#include "ZrPlatformLibs.h"
#include "ZrWindow.h"

#include <Zorvik.h>

// Supplies the table of functions through which the portable input code reaches keyboard, pads and
// vibration. BackendStart zeroes Win, takes XInput, then tries one DirectInput object; which
// interface succeeded decides whether the VERSION7 or the VERSION8 instance of each template runs
// from then on. Pads share one index across InputState.Pads and Win.pads, and the read and
// vibration calls pick the source from the ids stored in the pad's record. BackendEnd releases the
// devices and zeroes Win again, so a new start begins from the same empty state.
#define DIRECTINPUT_VERSION 0x0800
#include <dinput.h>
#include <xinput.h>

#include <stdio.h>
#include <string.h>

namespace Zorvik {

namespace {

typedef DWORD(WINAPI* XInputGetStateFunction)(DWORD, XINPUT_STATE*);
typedef DWORD(WINAPI* XInputSetStateFunction)(DWORD, XINPUT_VIBRATION*);

// ReadXInputPad copies an XINPUT_STATE byte for byte into the portable struct, and ReadPadDevice
// lets DirectInput write straight into a PAD_JOYSTATE. A size that differed would overrun or
// misplace fields, so the build stops instead.
static_assert(sizeof(XINPUT_STATE) == sizeof(PAD_XINPUT_STATE), "XInput state layout");
static_assert(sizeof(DIJOYSTATE) == sizeof(PAD_JOYSTATE), "DIJOYSTATE layout");

// The Windows half of a pad, at the same index as its INPUT_PAD. XInput controllers and multimedia
// joysticks leave all of it null, which is why the device loops test for a null pointer.
struct WIN_PAD {
    void* device; // IDirectInputDevice7A or 8A, by WIN_INPUT::version8
    // Manual-reset event that DirectInput signals when the pad's state changes; ReadPadDevice
    // resets it after a successful read.
    HANDLE event;
    // One effect per motor, the first on the X axis and the second on the Y axis. SetUpPad keeps
    // both or neither.
    IDirectInputEffect* effect[2];
};

// All state of the running backend. The void pointers carry no type of their own: version8 has to
// match the interface they were created with, because each static_cast back relies on it.
struct WIN_INPUT {
    int noDirectInput; // the -1 marker: Windows key state and joystick
    void* directInput; // IDirectInput7A or 8A
    int version8;
    void* keyboard;
    HANDLE keyboardEvent;
    void* mouse;
    HMODULE xinput;
    XInputGetStateFunction getState;
    XInputSetStateFunction setState;
    WIN_PAD pads[INPUT_MAX_PADS];
};

WIN_INPUT Win = {};

// The axis range is -1000 to 1000 on X and Y. DirectInput counts a dead zone in ten-thousandths of
// the way from centre to end, so 3499 is just under 35 percent.
enum { PAD_AXIS_RANGE = 1000, PAD_DEVICE_DEAD_ZONE = 3499, KEYBOARD_BUFFER_EVENTS = 100, READ_ATTEMPTS = 10 };

// ---- Data formats (the layouts of the keyboard, mouse and DIJOYSTATE) -------

DIOBJECTDATAFORMAT KeyboardObjects[256];
DIOBJECTDATAFORMAT MouseObjects[7];
// 6 axes, 2 sliders, 4 POV hats and 32 buttons make the 44 entries. BuildDataFormats counts them
// with n, so a new kind of object needs a larger array here.
DIOBJECTDATAFORMAT JoystickObjects[44];
DIDATAFORMAT KeyboardFormat, MouseFormat, JoystickFormat;

void SetObject(DIOBJECTDATAFORMAT* object, const GUID* guid, DWORD offset, DWORD type, DWORD flags)
{
    object->pguid = guid;
    object->dwOfs = offset;
    object->dwType = type;
    object->dwFlags = flags;
}

// The format holds a pointer to the object array, not a copy of it, so the arrays have to outlive
// the format; here both have static storage.
void SetFormat(DIDATAFORMAT* format, DIOBJECTDATAFORMAT* objects, DWORD count, DWORD flags, DWORD size)
{
    format->dwSize = sizeof(DIDATAFORMAT);
    format->dwObjSize = sizeof(DIOBJECTDATAFORMAT);
    format->dwFlags = flags;
    format->dwDataSize = size;
    format->dwNumObjs = count;
    format->rgodf = objects;
}

// Fills the three tables by hand, and may run again on a later start because it writes the same
// values to the same places. Each offset is the byte position at which the device's state is
// delivered, so it must agree with the struct or array that the read functions pass.
void BuildDataFormats()
{
    // Each key is tied to its own instance number and to the byte of the same index: key 30 is
    // reported in keys[30]. Optional entries let a keyboard without some of the 256 keys accept
    // the format.
    for (DWORD i = 0; i < 256; ++i)
        SetObject(&KeyboardObjects[i], &GUID_Key, i, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i), 0);
    SetFormat(&KeyboardFormat, KeyboardObjects, 256, DIDF_RELAXIS, 256);

    const DWORD anyAxis = DIDFT_AXIS | DIDFT_ANYINSTANCE, anyButton = DIDFT_BUTTON | DIDFT_ANYINSTANCE;
    SetObject(&MouseObjects[0], &GUID_XAxis, 0, anyAxis, 0);
    SetObject(&MouseObjects[1], &GUID_YAxis, 4, anyAxis, 0);
    SetObject(&MouseObjects[2], &GUID_ZAxis, 8, anyAxis | DIDFT_OPTIONAL, 0);
    // Two buttons are required and the other two optional, so a two-button mouse still fits. They
    // fill bytes 12 to 15, after three 4-byte axes.
    for (DWORD b = 0; b < 4; ++b)
        SetObject(&MouseObjects[3 + b], nullptr, 12 + b, anyButton | (b >= 2 ? DIDFT_OPTIONAL : 0), 0);
    SetFormat(&MouseFormat, MouseObjects, 7, DIDF_RELAXIS, sizeof(DIMOUSESTATE));

    const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    DWORD n = 0;
    // Offsets follow DIJOYSTATE: axes at 0 to 20, sliders at 24 and 28, hats at 32 to 44, buttons
    // from 48. Button 5 therefore lands in byte 53. All are optional, so a pad with two axes and
    // four buttons passes too.
    for (DWORD a = 0; a < 6; ++a)
        SetObject(&JoystickObjects[n++], axes[a], a * 4, anyAxis | DIDFT_OPTIONAL, DIDOI_ASPECTPOSITION);
    for (DWORD s = 0; s < 2; ++s)
        SetObject(&JoystickObjects[n++], &GUID_Slider, 24 + s * 4, anyAxis | DIDFT_OPTIONAL, DIDOI_ASPECTPOSITION);
    for (DWORD p = 0; p < 4; ++p)
        SetObject(&JoystickObjects[n++], &GUID_POV, 32 + p * 4, DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0);
    for (DWORD b = 0; b < 32; ++b)
        SetObject(&JoystickObjects[n++], nullptr, 48 + b, anyButton | DIDFT_OPTIONAL, 0);
    SetFormat(&JoystickFormat, JoystickObjects, n, DIDF_ABSAXIS, sizeof(DIJOYSTATE));
}

// ---- Helpers shared by both DirectInput versions ---------------------------

HWND CooperativeWindow() { return WindowRecord.Window != nullptr ? WindowRecord.Window : GetDesktopWindow(); }

// Takes the activity as an argument because SetUpPad passes the recorded state while
// ReacquireDevices passes the state its caller is switching to.
DWORD PadCooperativeFlags(int active)
{
    // Exclusive access (needed for force feedback) only with our own window in front.
    if (active && WindowRecord.Window != nullptr) return DISCL_EXCLUSIVE | DISCL_FOREGROUND;
    return DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
}

// With DIPH_DEVICE the object must be 0 and the property applies to the whole device; with
// DIPH_BYOFFSET it is an offset into the data format, so SetDataFormat has to come first.
template <class DEVICE> HRESULT SetDwordProperty(DEVICE* device, REFGUID property, DWORD object, DWORD how, DWORD value)
{
    DIPROPDWORD dword;
    memset(&dword, 0, sizeof(dword));
    dword.diph.dwSize = sizeof(dword);
    dword.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    dword.diph.dwObj = object;
    dword.diph.dwHow = how;
    dword.dwData = value;
    return device->SetProperty(property, &dword.diph);
}

// The offset is looked up in the device's data format, so this works only after SetDataFormat.
template <class DEVICE> HRESULT SetAxisRange(DEVICE* device, DWORD offset)
{
    DIPROPRANGE range;
    memset(&range, 0, sizeof(range));
    range.diph.dwSize = sizeof(range);
    range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    range.diph.dwObj = offset;
    range.diph.dwHow = DIPH_BYOFFSET;
    range.lMin = -PAD_AXIS_RANGE;
    range.lMax = PAD_AXIS_RANGE;
    return device->SetProperty(DIPROP_RANGE, &range.diph);
}

// Builds a sine effect on one axis without starting it. Its magnitude is left at zero here;
// BackendApplyVibration sets the strength and starts it. Returns null when the device refuses the
// effect.
template <class DEVICE> IDirectInputEffect* CreateMotorEffect(DEVICE* device, DWORD axisOffset)
{
    DWORD axes[1] = {axisOffset};
    LONG directions[1] = {0};
    DIPERIODIC periodic;
    memset(&periodic, 0, sizeof(periodic));
    periodic.dwPeriod = 100000; // 0.1 s, in microseconds
    DIEFFECT effect;
    memset(&effect, 0, sizeof(effect));
    effect.dwSize = sizeof(effect);
    effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    // With no time limit the motor runs until Stop, so the end of a vibration has to come from
    // BackendApplyVibration or ReleaseEffect.
    effect.dwDuration = INFINITE;
    effect.dwGain = DI_FFNOMINALMAX;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 1;
    effect.rgdwAxes = axes;
    effect.rglDirection = directions;
    effect.cbTypeSpecificParams = sizeof(periodic);
    effect.lpvTypeSpecificParams = &periodic;
    IDirectInputEffect* result = nullptr;
    if (FAILED(device->CreateEffect(GUID_Sine, &effect, &result, nullptr))) return nullptr;
    return result;
}

void ReleaseEffect(IDirectInputEffect** effect)
{
    if (*effect == nullptr) return;
    (*effect)->Stop();
    (*effect)->Release();
    *effect = nullptr;
}

// ---- Per-version operations ---------------------------------------------------

struct VERSION7 {
    // VERSION7 and VERSION8 give the templates the same four names, so the device code is written
    // once. What differs is the creation call, which must name the wanted interface in version 7,
    // and the device class used to list pads.
    typedef IDirectInput7A Object;
    typedef IDirectInputDevice7A Device;
    static HRESULT Create(Object* di, REFGUID guid, Device** device)
    {
        return di->CreateDeviceEx(guid, IID_IDirectInputDevice7A, reinterpret_cast<void**>(device), nullptr);
    }
    static HRESULT EnumPads(Object* di, LPDIENUMDEVICESCALLBACKA callback, void* context)
    {
        return di->EnumDevices(DIDEVTYPE_JOYSTICK, callback, context, DIEDFL_ATTACHEDONLY);
    }
};

struct VERSION8 {
    typedef IDirectInput8A Object;
    typedef IDirectInputDevice8A Device;
    static HRESULT Create(Object* di, REFGUID guid, Device** device) { return di->CreateDevice(guid, device, nullptr); }
    static HRESULT EnumPads(Object* di, LPDIENUMDEVICESCALLBACKA callback, void* context)
    {
        return di->EnumDevices(DI8DEVCLASS_GAMECTRL, callback, context, DIEDFL_ATTACHEDONLY);
    }
};

// Copes with a half-built pad, since each part is tested for null and cleared afterwards;
// OnPadFound relies on this after a failed SetUpPad. Effects go before the device that made them,
// and the device lets go of the event before its handle is closed.
template <class V> void ReleasePad(int pad)
{
    WIN_PAD* record = &Win.pads[pad];
    ReleaseEffect(&record->effect[0]);
    ReleaseEffect(&record->effect[1]);
    if (record->device != nullptr) {
        typename V::Device* device = static_cast<typename V::Device*>(record->device);
        device->SetEventNotification(nullptr);
        device->Unacquire();
        device->Release();
        record->device = nullptr;
    }
    if (record->event != nullptr) CloseHandle(record->event);
    record->event = nullptr;
}

template <class V> void ReleasePads()
{
    for (int pad = 0; pad < INPUT_MAX_PADS; ++pad) ReleasePad<V>(pad);
    InputState.PadCount = 0;
}

// Cuts a name that is too long for the field and still ends it with a zero; a null name becomes an
// empty string.
void CopyName(char* out, const char* name)
{
    snprintf(out, INPUT_NAME_SIZE, "%s", name != nullptr ? name : "");
}

// Sets up one enumerated pad; the failure's log line, or 0 when added.
template <class V> const char* SetUpPad(const DIDEVICEINSTANCEA* instance, int pad)
{
    // The order matters: the format comes before the properties addressed by offset, and Acquire
    // comes last because DirectInput refuses a change of cooperative level, axis range or event on
    // an acquired device.
    typename V::Device* device = nullptr;
    if (FAILED(V::Create(static_cast<typename V::Object*>(Win.directInput), instance->guidInstance, &device)))
        return "入力装置の取得に失敗しました\n";
    WIN_PAD* record = &Win.pads[pad];
    // Stored at once, so that on any later failure the caller's ReleasePad finds the device and
    // frees it. This function itself cleans up nothing but a failed pair of effects.
    record->device = device;
    if (FAILED(device->SetDataFormat(&JoystickFormat)))
        return "ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n";
    if (FAILED(device->SetCooperativeLevel(CooperativeWindow(), PadCooperativeFlags(WindowRecord.Active))))
        return "ジョイパッドデバイスの協調レベルの設定に失敗しました\n";
    if (FAILED(SetAxisRange(device, DIJOFS_X))) return "ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n";
    if (FAILED(SetAxisRange(device, DIJOFS_Y))) return "ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n";
    if (FAILED(SetDwordProperty(device, DIPROP_DEADZONE, DIJOFS_X, DIPH_BYOFFSET, PAD_DEVICE_DEAD_ZONE)))
        return "ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n";
    if (FAILED(SetDwordProperty(device, DIPROP_DEADZONE, DIJOFS_Y, DIPH_BYOFFSET, PAD_DEVICE_DEAD_ZONE)))
        return "ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n";

    DIDEVCAPS caps;
    memset(&caps, 0, sizeof(caps));
    caps.dwSize = sizeof(caps);
    // Missing force feedback, or a failure to create the effects, does not reject the pad; it is
    // added without vibration.
    if (SUCCEEDED(device->GetCapabilities(&caps)) && (caps.dwFlags & DIDC_FORCEFEEDBACK)) {
        SetDwordProperty(device, DIPROP_AUTOCENTER, 0, DIPH_DEVICE, DIPROPAUTOCENTER_OFF);
        record->effect[0] = CreateMotorEffect(device, DIJOFS_X);
        record->effect[1] = CreateMotorEffect(device, DIJOFS_Y);
        if (record->effect[0] == nullptr || record->effect[1] == nullptr) {
            ReleaseEffect(&record->effect[0]);
            ReleaseEffect(&record->effect[1]);
            WriteLog("周期的エフェクトの作成に失敗しました。\n");
        }
    }

    record->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (record->event == nullptr || FAILED(device->SetEventNotification(record->event)))
        return "ジョイパッドイベントのセットアップが失敗しました\n";
    // The result is not checked, because an exclusive foreground device may be refused at this
    // moment; ReadPadDevice acquires again when a read fails.
    device->Acquire();
    return nullptr;
}

template <class V> BOOL CALLBACK OnPadFound(const DIDEVICEINSTANCEA* instance, void*)
{
    WriteLog("入力装置を見つけました\n");
    WriteLogF("デバイスの登録名:%s", instance->tszInstanceName);
    WriteLogF("デバイスの製品登録名:%s", instance->tszProductName);
    // Those are served through XInput.
    if (strstr(instance->tszInstanceName, "XBOX 360 For Windows") != nullptr ||
        strstr(instance->tszProductName, "XBOX 360 For Windows") != nullptr)
        return DIENUM_CONTINUE;
    // The record is taken before the device is tried. When the setup fails, the pad just added is
    // the last one, so lowering PadCount gives its slot back to the next device. No free record
    // ends the enumeration.
    const int pad = AddPadRecord();
    if (pad == -1) return DIENUM_STOP;
    const char* failure = SetUpPad<V>(instance, pad);
    if (failure != nullptr) {
        WriteLog(failure);
        ReleasePad<V>(pad);
        --InputState.PadCount;
        return DIENUM_CONTINUE;
    }
    INPUT_PAD* record = &InputState.Pads[pad];
    // Testing the first effect is enough, as SetUpPad drops both when either is missing.
    record->CanVibrate = Win.pads[pad].effect[0] != nullptr;
    CopyName(record->InstanceName, instance->tszInstanceName);
    CopyName(record->ProductName, instance->tszProductName);
    WriteLog("ジョイパッドの追加は正常に終了しました\n");
    return DIENUM_CONTINUE;
}

template <class V> void SetUpPads()
{
    // Starts from an empty list, so the indices are handed out afresh. XInput controllers come
    // first and take the lowest ones.
    ReleasePads<V>();
    WriteLog("ジョイパッドの初期化... \n");
    for (DWORD user = 0; Win.getState != nullptr && user < 4; ++user) {
        XINPUT_STATE state;
        memset(&state, 0, sizeof(state));
        // Empty user slots are skipped, so pad index and user number can differ: with users 0 and
        // 2 connected, pads 0 and 1 get XInputIndex 0 and 2.
        if (Win.getState(user, &state) != ERROR_SUCCESS) continue;
        const int pad = AddPadRecord();
        if (pad == -1) break;
        WriteLogF("ジョイパッドナンバー %d は Xbox360 Controller です", pad);
        INPUT_PAD* record = &InputState.Pads[pad];
        record->XInputIndex = static_cast<int>(user);
        record->CanVibrate = Win.setState != nullptr;
        CopyName(record->InstanceName, "Controller (XBOX 360 For Windows)");
        CopyName(record->ProductName, "Controller (XBOX 360 For Windows)");
    }
    V::EnumPads(static_cast<typename V::Object*>(Win.directInput), OnPadFound<V>, nullptr);
    WriteLog("ジョイパッドの初期化は正常に終了しました\n");
}

// A missing mouse does not stop the start. Win.mouse is set after all three steps succeed, and a
// device that failed on the way is released here.
template <class V> void SetUpMouse()
{
    WriteLog("マウスデバイスの初期化... ");
    typename V::Device* mouse = nullptr;
    if (SUCCEEDED(V::Create(static_cast<typename V::Object*>(Win.directInput), GUID_SysMouse, &mouse)) &&
        SUCCEEDED(mouse->SetDataFormat(&MouseFormat)) &&
        SUCCEEDED(mouse->SetCooperativeLevel(CooperativeWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        Win.mouse = mouse;
        WriteLog("初期化成功\n");
        return;
    }
    if (mouse != nullptr) mouse->Release();
    WriteLog("マウスデバイスの取得に失敗しました\n");
}

// Failures of the device, its format or its cooperative level go to AbortLibrary. A failed buffer
// size is merely logged, and a failed event returns -1, with the device left in Win for EndDevices
// to release.
template <class V> int SetUpKeyboard()
{
    WriteLog("キーボードデバイスの初期化... ");
    typename V::Device* keyboard = nullptr;
    if (FAILED(V::Create(static_cast<typename V::Object*>(Win.directInput), GUID_SysKeyboard, &keyboard)))
        AbortLibrary("キーボードデバイスの取得に失敗しました");
    Win.keyboard = keyboard;
    if (FAILED(keyboard->SetDataFormat(&KeyboardFormat))) AbortLibrary("キーボードデバイスのデータ形式の設定に失敗しました");
    if (FAILED(keyboard->SetCooperativeLevel(CooperativeWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
        AbortLibrary("キーボードデバイスの協調レベルの設定に失敗しました");
    if (FAILED(SetDwordProperty(keyboard, DIPROP_BUFFERSIZE, 0, DIPH_DEVICE, KEYBOARD_BUFFER_EVENTS)))
        WriteLog("キーボードのプロパティ設定に失敗しました\n");
    Win.keyboardEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (Win.keyboardEvent == nullptr || FAILED(keyboard->SetEventNotification(Win.keyboardEvent))) {
        WriteLog("キーボードイベントのセットアップが失敗しました\n");
        return -1;
    }
    // A second failure is tolerated, since ReadKeyboardDevice acquires again when it cannot read.
    if (FAILED(keyboard->Acquire())) keyboard->Acquire();
    WriteLog("初期化成功\n");
    return 0;
}

template <class V> int StartDevices()
{
    // Closes the log indent opened by CreateDirectInput. The later call, present on both ways out,
    // closes the one from BackendStart.
    LogIndentSub();
    PumpMessages();
    SetUpPads<V>();
    SetUpMouse<V>();
    if (GetUseKeyboardDevice() && SetUpKeyboard<V>() == -1) {
        LogIndentSub();
        return -1;
    }
    LogIndentSub();
    WriteLog("DirectInput 関連の初期化は正常に終了しました\n");
    return 0;
}

// The DirectInput object goes last, after the devices made from it. Cleared pointers make a partly
// finished start releasable and a repeated call harmless.
template <class V> void EndDevices()
{
    ReleasePads<V>();
    if (Win.keyboard != nullptr) {
        typename V::Device* keyboard = static_cast<typename V::Device*>(Win.keyboard);
        keyboard->SetEventNotification(nullptr);
        keyboard->Unacquire();
        keyboard->Release();
        Win.keyboard = nullptr;
    }
    if (Win.keyboardEvent != nullptr) CloseHandle(Win.keyboardEvent);
    Win.keyboardEvent = nullptr;
    if (Win.mouse != nullptr) {
        typename V::Device* mouse = static_cast<typename V::Device*>(Win.mouse);
        mouse->Unacquire();
        mouse->Release();
        Win.mouse = nullptr;
    }
    if (Win.directInput != nullptr) static_cast<typename V::Object*>(Win.directInput)->Release();
    Win.directInput = nullptr;
}

// A read fails when the device has been lost, so it is acquired and read once more before giving
// up with -1.
template <class V> int ReadKeyboardDevice(uint8_t keys[INPUT_KEY_COUNT])
{
    typename V::Device* keyboard = static_cast<typename V::Device*>(Win.keyboard);
    if (FAILED(keyboard->GetDeviceState(INPUT_KEY_COUNT, keys))) {
        keyboard->Acquire();
        if (FAILED(keyboard->GetDeviceState(INPUT_KEY_COUNT, keys))) return -1;
    }
    // The event stays signalled until this reset, so BackendKeyboardChanged can be asked
    // repeatedly without using up the change. After a failed read it is left as it was.
    ResetEvent(Win.keyboardEvent);
    return 0;
}

template <class V> int ReadPadDevice(int pad)
{
    typename V::Device* device = static_cast<typename V::Device*>(Win.pads[pad].device);
    if (device == nullptr) return -1;
    PAD_JOYSTATE* state = &InputState.Pads[pad].State;
    // A lost device comes back after re-acquisition; a gone one gives up after a few tries.
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        // Some devices deliver fresh data only when polled; for the others Poll does nothing.
        device->Poll();
        if (SUCCEEDED(device->GetDeviceState(sizeof(DIJOYSTATE), state))) {
            if (Win.pads[pad].event != nullptr) ResetEvent(Win.pads[pad].event);
            return 0;
        }
        device->Acquire();
        // Messages are handled between attempts so the window keeps responding; a nonzero result
        // from the pump ends the wait with -1.
        if (PumpMessages() != 0) return -1;
    }
    return -1;
}

// Exclusive access depends on the window being in front, so the level is chosen anew at each
// change of activity. Unacquire must come first, because the level of an acquired device cannot be
// changed. The keyboard keeps its level and is just acquired.
template <class V> void ReacquireDevices(int active)
{
    for (int pad = 0; pad < InputState.PadCount; ++pad) {
        typename V::Device* device = static_cast<typename V::Device*>(Win.pads[pad].device);
        if (device == nullptr) continue;
        device->Unacquire();
        device->SetCooperativeLevel(CooperativeWindow(), PadCooperativeFlags(active));
        device->Acquire();
    }
    if (Win.keyboard != nullptr) static_cast<typename V::Device*>(Win.keyboard)->Acquire();
}

// ---- XInput and the multimedia joystick --------------------------------------

// XInput runs a thread of its own from the first call on (Wine's polls its
// devices), and nothing stops it: unloading the DLL would pull the code from
// under it. The library taken is kept for the life of the process, and a
// later start uses it again.
HMODULE XInputModule;

// Takes both functions or neither, so one non-null pointer implies the other. Returns -1 with both
// cleared when the library lacks either.
static int TakeXInputFunctions(HMODULE module)
{
    Win.getState = reinterpret_cast<XInputGetStateFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "XInputGetState")));
    Win.setState = reinterpret_cast<XInputSetStateFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "XInputSetState")));
    if (Win.getState != nullptr && Win.setState != nullptr) return 0;
    Win.getState = nullptr;
    Win.setState = nullptr;
    return -1;
}

void LoadXInput()
{
    WriteLog("XInput DLL の読み込み中... ");
    static const char* const names[3] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};
    // Stops at the first library that offers both calls. On a later start XInputModule is already
    // set and the loop is skipped.
    for (int i = 0; XInputModule == nullptr && i < 3; ++i) {
        HMODULE module = LoadLibraryA(names[i]);
        if (module == nullptr) continue;
        // Nothing of it has run yet, so a library without the calls may go.
        if (TakeXInputFunctions(module) == 0)
            XInputModule = module;
        else
            FreeLibrary(module);
    }
    // Needed for that later start: BackendStart has zeroed Win, so the pointers must be fetched
    // again from the library that stayed loaded.
    if (XInputModule != nullptr && TakeXInputFunctions(XInputModule) == 0) {
        Win.xinput = XInputModule;
        WriteLog("成功\n");
        return;
    }
    WriteLog("失敗、XInputは使用しません\n");
}

// Forgets the pointers without unloading; XInputModule keeps the handle.
void FreeXInput()
{
    Win.xinput = nullptr;
    Win.getState = nullptr;
    Win.setState = nullptr;
}

// A controller that has been unplugged reads as all zeros, meaning centred sticks and no buttons,
// and the call still returns 0. Nothing stays pressed from the last good read.
int ReadXInputPad(int pad)
{
    INPUT_PAD* record = &InputState.Pads[pad];
    XINPUT_STATE state;
    memset(&state, 0, sizeof(state));
    if (Win.getState == nullptr || Win.getState(static_cast<DWORD>(record->XInputIndex), &state) != ERROR_SUCCESS)
        memset(&state, 0, sizeof(state));
    memcpy(&record->XInputState, &state, sizeof(state));
    ConvertXInputState(&record->XInputState, record->DeadZone, &record->State);
    return 0;
}

void SetUpJoysticks()
{
    // Ids are tried from 0 upwards and the first failure ends the search.
    for (UINT id = 0; PlatformLibs.joyGetDevCapsA != nullptr && id < INPUT_MAX_PADS; ++id) {
        JOYCAPSA caps;
        memset(&caps, 0, sizeof(caps));
        if (PlatformLibs.joyGetDevCapsA(id, &caps, sizeof(caps)) != JOYERR_NOERROR) break;
        const int pad = AddPadRecord();
        INPUT_PAD* record = &InputState.Pads[pad];
        record->JoystickId = static_cast<int>(id);
        // Z and R are used as a pair, so a device with just one of them is read as having X and Y
        // alone.
        record->HasZAndR = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR);
        CopyName(record->InstanceName, caps.szPname);
        CopyName(record->ProductName, caps.szPname);
    }
    WriteLogF("パッドの数は %d 個です", InputState.PadCount);
}

int ReadJoystick(int pad)
{
    INPUT_PAD* record = &InputState.Pads[pad];
    JOYINFOEX info;
    memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNALL;
    if (PlatformLibs.joyGetPosEx == nullptr ||
        PlatformLibs.joyGetPosEx(static_cast<UINT>(record->JoystickId), &info) != JOYERR_NOERROR)
        return -1;
    PAD_JOYSTATE* state = &record->State;
    // Cleared after the successful query, so buttons from the previous read do not linger; on
    // failure the old state stays.
    memset(state, 0, sizeof(*state));
    state->X = ScaleJoystickAxis(info.dwXpos, record->DeadZone);
    state->Y = ScaleJoystickAxis(info.dwYpos, record->DeadZone);
    if (record->HasZAndR) {
        state->Z = ScaleJoystickAxis(info.dwZpos, record->DeadZone);
        state->Rz = ScaleJoystickAxis(info.dwRpos, record->DeadZone);
    }
    // The multimedia API marks a centred hat with 65535, while DIJOYSTATE uses all bits set.
    // Angles are hundredths of a degree in both, so 9000 for right passes unchanged.
    state->POV[0] = info.dwPOV == JOY_POVCENTERED ? 0xFFFFFFFF : info.dwPOV;
    state->POV[1] = state->POV[2] = state->POV[3] = 0xFFFFFFFF;
    // Bit j of the mask becomes byte j: a mask of 5 sets Buttons[0] and Buttons[2] to 0x80,
    // DirectInput's mark for a pressed button.
    for (int j = 0; j < 24; ++j)
        if (info.dwButtons & (1u << j)) state->Buttons[j] = 0x80;
    return 0;
}

// ---- The backend ---------------------------------------------------------------

int CreateDirectInput(REFCLSID classId, REFIID interfaceId, DWORD version, const char* label)
{
    WriteLog(label);
    void* object = nullptr;
    // Starts as a failure so that a missing CoCreateInstance takes the same path as a refused one.
    HRESULT hr = E_FAIL;
    if (PlatformLibs.CoCreateInstance != nullptr)
        hr = PlatformLibs.CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId, &object);
    if (FAILED(hr) || object == nullptr) {
        WriteLog("取得に失敗。\n");
        WriteLogF("エラーコード 0x%x", static_cast<unsigned>(hr));
        return -1;
    }
    WriteLog("成功\n");
    LogIndentAdd();
    WriteLog("引き続き初期化処理... ");
    HINSTANCE instance = WindowRecord.Instance != nullptr ? WindowRecord.Instance : GetModuleHandleA(nullptr);
    // An object made through COM is unusable until Initialize. The version chooses the cast, so it
    // has to match the interface asked for in interfaceId.
    if (version == 0x0800)
        hr = static_cast<IDirectInput8A*>(object)->Initialize(instance, version);
    else
        hr = static_cast<IDirectInput7A*>(object)->Initialize(instance, version);
    if (FAILED(hr)) {
        WriteLog("初期化に失敗。");
        static_cast<IUnknown*>(object)->Release();
        LogIndentSub();
        return -1;
    }
    WriteLog("初期化成功\n");
    // Stored after everything has succeeded; BackendStart takes a null directInput as the sign to
    // fall back.
    Win.directInput = object;
    Win.version8 = version == 0x0800;
    return 0;
}

int BackendStart()
{
    memset(&Win, 0, sizeof(Win));
    BuildDataFormats();
    WriteLog("DirectInput関係初期化処理\n");
    LogIndentAdd();
    if (GetUseXInput()) LoadXInput();

    // Version 8 is tried only after version 7 has failed. With DirectInput switched off the first
    // test fails and neither is created.
    if (GetUseDirectInput() &&
        CreateDirectInput(CLSID_DirectInput, IID_IDirectInput7A, 0x0700, "DirectInput7 の取得中... ") == -1)
        CreateDirectInput(CLSID_DirectInput8, IID_IDirectInput8A, 0x0800, "DirectInput8 の取得を試みます...");

    if (Win.directInput != nullptr) {
        InputState.UsesDirectInput = 1;
        InputState.Version8 = Win.version8;
        return Win.version8 ? StartDevices<VERSION8>() : StartDevices<VERSION7>();
    }
    WriteLog("DirectInput を使用しません。\n");
    LogIndentSub();
    Win.noDirectInput = 1;
    SetUpJoysticks();
    WriteLog("入力関連の初期化をしました\n");
    return 0;
}

// After the final clearing neither branch applies, so a second call does no more than clear Win
// again.
void BackendEnd()
{
    if (Win.noDirectInput) {
        WriteLog("入力関連の終了処理... 完了\n");
        Win.noDirectInput = 0;
    } else if (Win.directInput != nullptr) {
        WriteLog("DirectInput 関連の終了処理... 完了\n");
        if (Win.version8)
            EndDevices<VERSION8>();
        else
            EndDevices<VERSION7>();
    }
    FreeXInput();
    memset(&Win, 0, sizeof(Win));
}

// Win.keyboard is also null when the keyboard device is switched off, so that setting leads to the
// Windows key state as well.
int BackendKeyboardSource()
{
    if (Win.keyboard == nullptr) return INPUT_KEYS_WINDOWS_STATE;
    // DirectInput 7's keyboard is not trusted after Windows XP.
    if (!Win.version8 && OsVersionCode >= OSVER_WINVISTA) return INPUT_KEYS_WINDOWS_STATE;
    return INPUT_KEYS_DEVICE;
}

// A timeout of 0 makes this a test that returns at once. Without an event the answer is 0.
int BackendKeyboardChanged()
{
    return Win.keyboardEvent != nullptr && WaitForSingleObject(Win.keyboardEvent, 0) == WAIT_OBJECT_0;
}

// The mouse buttons are written only on the Windows key state path; with the device they keep the
// caller's values.
int BackendReadKeyboard(uint8_t keys[INPUT_KEY_COUNT], int mouseButtons[3])
{
    if (BackendKeyboardSource() == INPUT_KEYS_DEVICE)
        return Win.version8 ? ReadKeyboardDevice<VERSION8>(keys) : ReadKeyboardDevice<VERSION7>(keys);
    BYTE virtualKeys[256];
    if (!GetKeyboardState(virtualKeys)) return -1;
    KeysFromVirtualKeyState(virtualKeys, keys);
    // The high bit of a virtual key's byte means down; the low bit is a toggle and is masked out.
    mouseButtons[0] = (virtualKeys[VK_LBUTTON] & 0x80) != 0;
    mouseButtons[1] = (virtualKeys[VK_RBUTTON] & 0x80) != 0;
    mouseButtons[2] = (virtualKeys[VK_MBUTTON] & 0x80) != 0;
    return 0;
}

// Ids of 0 or more mark XInput and joystick pads. A pad with neither is a DirectInput device.
int BackendReadPad(int pad)
{
    const INPUT_PAD* record = &InputState.Pads[pad];
    if (record->XInputIndex >= 0) return ReadXInputPad(pad);
    if (record->JoystickId >= 0) return ReadJoystick(pad);
    return Win.version8 ? ReadPadDevice<VERSION8>(pad) : ReadPadDevice<VERSION7>(pad);
}

// Applies the stored state of both motors at once, so it can be called after a change to either
// one.
void BackendApplyVibration(int pad)
{
    const INPUT_PAD* record = &InputState.Pads[pad];
    if (record->XInputIndex >= 0) {
        if (Win.setState == nullptr) return;
        XINPUT_VIBRATION vibration;
        // Scales a power of 0 to 10000 onto XInput's 0 to 65535: 10000 gives 65535 and 5000 gives
        // 32767. A motor that is not playing gets 0, which stops it.
        vibration.wLeftMotorSpeed =
            record->Vibration[0].Playing ? static_cast<WORD>(record->Vibration[0].Power * 65535 / 10000) : 0;
        vibration.wRightMotorSpeed =
            record->Vibration[1].Playing ? static_cast<WORD>(record->Vibration[1].Power * 65535 / 10000) : 0;
        Win.setState(static_cast<DWORD>(record->XInputIndex), &vibration);
        return;
    }
    for (int motor = 0; motor < 2; ++motor) {
        IDirectInputEffect* effect = Win.pads[pad].effect[motor];
        if (effect == nullptr) continue;
        if (!record->Vibration[motor].Playing) {
            effect->Stop();
            continue;
        }
        DIPERIODIC periodic;
        memset(&periodic, 0, sizeof(periodic));
        // DirectInput's magnitude already runs from 0 to 10000, so the power goes in unscaled.
        periodic.dwMagnitude = static_cast<DWORD>(record->Vibration[motor].Power);
        // The type-specific block is replaced as a whole, so the period has to be given again
        // along with the new magnitude.
        periodic.dwPeriod = 100000;
        DIEFFECT parameters;
        memset(&parameters, 0, sizeof(parameters));
        parameters.dwSize = sizeof(parameters);
        parameters.cbTypeSpecificParams = sizeof(periodic);
        parameters.lpvTypeSpecificParams = &periodic;
        // The flags limit the update to that block, so the other zeroed fields of DIEFFECT are
        // ignored, and they start the effect in the same call.
        effect->SetParameters(&parameters, DIEP_TYPESPECIFICPARAMS | DIEP_START);
    }
}

void BackendReacquire(int active)
{
    if (Win.directInput == nullptr) return;
    if (Win.version8)
        ReacquireDevices<VERSION8>(active);
    else
        ReacquireDevices<VERSION7>(active);
}


// With no main thread recorded yet, any thread counts as the main one.
int BackendIsMainThread() { return WindowRecord.MainThreadId == 0 || IsMainThread(); }

const INPUT_BACKEND WindowsBackend = {
    .Start = BackendStart,
    .End = BackendEnd,
    .KeyboardSource = BackendKeyboardSource,
    .KeyboardChanged = BackendKeyboardChanged,
    .ReadKeyboard = BackendReadKeyboard,
    .ReadPad = BackendReadPad,
    .ApplyVibration = BackendApplyVibration,
    .Reacquire = BackendReacquire,
    .IsMainThread = BackendIsMainThread,
};

} // namespace

// Points to a constant with static storage; the caller must not free it.
const INPUT_BACKEND* GetPlatformInputBackend() { return &WindowsBackend; }

} // namespace Zorvik
