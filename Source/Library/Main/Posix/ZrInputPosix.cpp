// ZrInputPosix: the input backend of the host build, which has no keyboard,
// mouse or pad devices: every key reads up and there are no pads.
#include "../ZrInput.h"
#include "../ZrInputPlatform.h"

namespace Zorvik {

static int StartNoDevices() { return 0; }

static int NoKeyboard() { return INPUT_KEYS_NONE; }

static const INPUT_BACKEND NoDeviceBackend = {
    .Start = StartNoDevices,
    .KeyboardSource = NoKeyboard,
};

const INPUT_BACKEND* GetPlatformInputBackend() { return &NoDeviceBackend; }

} // namespace Zorvik
