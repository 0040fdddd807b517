// ZrInputStringPosix: the host build has no input method and no clipboard;
// typed text reaches the ring only through PushTypedChar.
#include "../ZrInputStringPlatform.h"

namespace Zorvik {

static const IME_BACKEND NoImeBackend = {};

const IME_BACKEND* GetPlatformImeBackend() { return &NoImeBackend; }

} // namespace Zorvik
