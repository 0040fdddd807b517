// ZrGraphicsPosix: the host build's graphics hardware table. The host has no
// graphics device: the runtime is reported missing, so graphics started here
// run in software mode, and nothing can be presented.
#include "../ZrGraphicsPlatform.h"

namespace Zorvik {

static int NoRuntime() { return HW_RUNTIME_MISSING; }
static void NothingLoaded() {}

static const GRAPHICS_HARDWARE NoDeviceHardware = {
    .name = "none",
    .LoadRuntime = NoRuntime,
    .UnloadRuntime = NothingLoaded,
};

const GRAPHICS_HARDWARE* GetPlatformGraphicsHardware() { return &NoDeviceHardware; }

} // namespace Zorvik
