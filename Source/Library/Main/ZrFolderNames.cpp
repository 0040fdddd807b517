// ZrFolderNames: folder listings trusted while their folder's time stands
// (see ZrFolderNames.h).
#include "ZrFolderNames.h"
#include "ZrFilePlatform.h"

#include "ZrMemory.h"

#include <atomic>
#include <string.h>

namespace Zorvik {

// Answers whether a folder surely lacks a name, without trying to open it. IsNameSurelyAbsent
// accepts plain names only, gets a listing from CurrentListing and looks the upper-cased name up
// in its hash table; in doubt it returns 0, meaning that the file may exist. A listing is reused
// while the folder's time stamp stands, and within a check scope without reading the stamp again.
// Listings and NextVictim are shared by all threads and no lock is taken here, so calls that use
// them must not overlap; the current scope is per thread.
enum { FOLDER_LISTINGS_MAX = 32, FOLDER_NAME_MAX = 255 };

// A folder changed this recently (100 ns units) is listed again on every
// ask: a change in the same tick of the file system's clock would leave its
// time as it was.
static const uint64_t FOLDER_SETTLE_TIME = 2ull * 10000000ull;

struct FOLDER_LISTING {
    char* folder;
    uint64_t stamp;
    unsigned trustedScope; // the scope that last read the stamp
    int hasOtherNames;     // names outside plain ASCII, which are not indexed
    uint32_t* slots;       // open addressing: offset into names + 1, 0 empty
    uint32_t slotMask;
    // Slots hold offsets rather than pointers because this buffer moves when it grows.
    char* names;           // upper-cased, each terminated
    size_t namesSize;
    size_t namesUsed;
    uint32_t nameCount;
};

static FOLDER_LISTING* Listings[FOLDER_LISTINGS_MAX];
static int NextVictim;
static std::atomic<unsigned> ScopeSerial{0};
// 0 means that no scope is open, and then the stamp is read on every ask.
static thread_local unsigned CurrentScope = 0;

static char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Expects an upper-cased name, so that spellings differing only in case start at the same slot.
static uint32_t HashName(const char* upper)
{
    uint32_t h = 2166136261u;
    for (; *upper != 0; ++upper) h = (h ^ static_cast<unsigned char>(*upper)) * 16777619u;
    return h;
}

// Names every platform opens only through an entry of the same name: plain
// ASCII, no trailing dot or space (Win32 drops them), no '~' (short names),
// no ':' (streams), no device name.
static int IsPlainName(const char* name)
{
    const size_t length = strlen(name);
    // The length limit also keeps the name within the buffer of IsNameSurelyAbsent.
    if (length == 0 || length > FOLDER_NAME_MAX) return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    if (name[length - 1] == '.' || name[length - 1] == ' ') return 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const int plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.' || c == ' ';
        if (!plain) return 0;
    }
    // A device name counts even with an extension or with spaces before the dot: "nul .txt" has
    // the stem "nul" and is refused. "com1.bmp" is refused too, while "com10" has a five-character
    // stem and passes.
    size_t stem = 0;
    while (name[stem] != 0 && name[stem] != '.') ++stem;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    char upper[5] = {0};
    if (stem == 3 || stem == 4) {
        for (size_t i = 0; i < stem; ++i) upper[i] = UpperAscii(name[i]);
        static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
        for (const char* device : devices)
            if (strcmp(upper, device) == 0) return 0;
        if (stem == 4 && (memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0) && upper[3] >= '0' &&
            upper[3] <= '9')
            return 0;
    }
    return 1;
}

static int SameFolder(const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (UpperAscii(*a) != UpperAscii(*b)) return 0;
    return *a == *b;
}

static void FreeListing(FOLDER_LISTING* listing)
{
    if (listing == nullptr) return;
    ZR_FREE(listing->folder);
    ZR_FREE(listing->slots);
    ZR_FREE(listing->names);
    ZR_FREE(listing);
}

// Probes from the hash slot up to the first empty one. The loop ends because AddName keeps at
// least half the slots empty.
static int FindInListing(const FOLDER_LISTING* listing, const char* upper)
{
    for (uint32_t i = HashName(upper) & listing->slotMask;; i = (i + 1) & listing->slotMask) {
        const uint32_t slot = listing->slots[i];
        if (slot == 0) return 0;
        if (strcmp(listing->names + slot - 1, upper) == 0) return 1;
    }
}

// Doubles the table and places each offset anew, since the mask decides its position. The size
// stays a power of two, which masking needs. When the allocation fails, the old table is left
// whole.
static int GrowSlots(FOLDER_LISTING* listing)
{
    const uint32_t count = (listing->slotMask + 1) * 2;
    uint32_t* slots = static_cast<uint32_t*>(ZR_ALLOC_ZERO(count * sizeof(uint32_t)));
    if (slots == nullptr) return -1;
    for (uint32_t i = 0; i <= listing->slotMask; ++i) {
        const uint32_t slot = listing->slots[i];
        if (slot == 0) continue;
        uint32_t at = HashName(listing->names + slot - 1) & (count - 1);
        while (slots[at] != 0) at = (at + 1) & (count - 1);
        slots[at] = slot;
    }
    ZR_FREE(listing->slots);
    listing->slots = slots;
    listing->slotMask = count - 1;
    return 0;
}

struct LISTING_BUILD {
    FOLDER_LISTING* listing;
    int failed;
};

static void AddName(void* context, const char* name, int plainAscii)
{
    LISTING_BUILD* build = static_cast<LISTING_BUILD*>(context);
    FOLDER_LISTING* listing = build->listing;
    if (build->failed) return;
    // Such a name arrives as null, so this test must come before strlen.
    if (!plainAscii) {
        listing->hasOtherNames = 1;
        return;
    }
    const size_t length = strlen(name);
    if (length > FOLDER_NAME_MAX) {
        listing->hasOtherNames = 1;
        return;
    }
    // Keeps the table at most half full: with 64 slots, the 33rd name gives 66 > 64 and the table
    // grows to 128.
    if ((listing->nameCount + 1) * 2 > listing->slotMask + 1 && GrowSlots(listing) != 0) {
        build->failed = 1;
        return;
    }
    if (listing->namesUsed + length + 1 > listing->namesSize) {
        const size_t size = listing->namesSize * 2 + length + 1;
        // Keeps every offset plus 1 within the 32-bit slots.
        if (size > 0x7FFFFFF0u) {
            build->failed = 1;
            return;
        }
        char* names = static_cast<char*>(ZR_ALLOC(size));
        if (names == nullptr) {
            build->failed = 1;
            return;
        }
        memcpy(names, listing->names, listing->namesUsed);
        ZR_FREE(listing->names);
        listing->names = names;
        listing->namesSize = size;
    }
    // Written past the used part and counted only below, so a duplicate, such as a name differing
    // only in case, is dropped by leaving namesUsed alone.
    char* upper = listing->names + listing->namesUsed;
    for (size_t i = 0; i <= length; ++i) upper[i] = UpperAscii(name[i]);
    if (FindInListing(listing, upper)) return;
    uint32_t at = HashName(upper) & listing->slotMask;
    while (listing->slots[at] != 0) at = (at + 1) & listing->slotMask;
    listing->slots[at] = static_cast<uint32_t>(listing->namesUsed + 1);
    listing->namesUsed += length + 1;
    ++listing->nameCount;
}

// Reads the folder's names; null when it cannot be read whole or changed
// while it was read.
static FOLDER_LISTING* ReadListing(const char* folder, uint64_t stamp)
{
    FOLDER_LISTING* listing = static_cast<FOLDER_LISTING*>(ZR_ALLOC_ZERO(sizeof(FOLDER_LISTING)));
    if (listing == nullptr) return nullptr;
    const size_t folderLength = strlen(folder);
    listing->folder = static_cast<char*>(ZR_ALLOC(folderLength + 1));
    listing->slots = static_cast<uint32_t*>(ZR_ALLOC_ZERO(64 * sizeof(uint32_t)));
    listing->slotMask = 63;
    if (listing->folder == nullptr || listing->slots == nullptr) {
        FreeListing(listing);
        return nullptr;
    }
    memcpy(listing->folder, folder, folderLength + 1);
    listing->stamp = stamp;
    LISTING_BUILD build = {listing, 0};
    uint64_t after = 0, now = 0;
    // The stamp is read again after the listing: if it moved, entries may have come or gone
    // midway, and the list could not prove a name absent.
    if (ListPlatformFolder(folder, AddName, &build) != 0 || build.failed ||
        GetPlatformFolderStamp(folder, &after, &now) != 0 || after != stamp) {
        FreeListing(listing);
        return nullptr;
    }
    return listing;
}

static int FindListingSlot(const char* folder)
{
    for (int i = 0; i < FOLDER_LISTINGS_MAX; ++i)
        if (Listings[i] != nullptr && SameFolder(Listings[i]->folder, folder)) return i;
    return -1;
}

// The folder's listing as it stands now, or null when there is none to trust.
static FOLDER_LISTING* CurrentListing(const char* folder)
{
    int index = FindListingSlot(folder);
    // Within one scope a listing already checked is used as it is, so a change to the folder
    // during the scope can go unseen.
    if (index >= 0 && CurrentScope != 0 && Listings[index]->trustedScope == CurrentScope) return Listings[index];
    uint64_t stamp = 0, now = 0;
    // Testing stamp <= now first keeps the unsigned subtraction from wrapping when the folder's
    // time lies ahead. A change 1.5 seconds ago gives 15000000, below 20000000, so the folder is
    // not settled.
    const int settled = GetPlatformFolderStamp(folder, &stamp, &now) == 0 && stamp <= now &&
                        now - stamp >= FOLDER_SETTLE_TIME;
    if (index >= 0 && settled && Listings[index]->stamp == stamp) {
        Listings[index]->trustedScope = CurrentScope;
        return Listings[index];
    }
    // The outdated listing goes even when no new one can be made; its index is kept for the
    // replacement.
    if (index >= 0) {
        FreeListing(Listings[index]);
        Listings[index] = nullptr;
    }
    if (!settled) return nullptr;
    FOLDER_LISTING* listing = ReadListing(folder, stamp);
    if (listing == nullptr) return nullptr;
    if (index < 0) {
        for (int i = 0; i < FOLDER_LISTINGS_MAX && index < 0; ++i)
            if (Listings[i] == nullptr) index = i;
        // All 32 places are taken, so they are replaced in turn, however recently they were used.
        if (index < 0) {
            index = NextVictim;
            NextVictim = (NextVictim + 1) % FOLDER_LISTINGS_MAX;
            FreeListing(Listings[index]);
        }
    }
    listing->trustedScope = CurrentScope;
    Listings[index] = listing;
    return listing;
}

int IsNameSurelyAbsent(const char* folder, const char* name)
{
    if (folder == nullptr || name == nullptr || folder[0] == 0 || !IsPlainName(name)) return 0;
    const FOLDER_LISTING* listing = CurrentListing(folder);
    if (listing == nullptr) return 0;
    char upper[FOLDER_NAME_MAX + 1];
    size_t i = 0;
    for (; name[i] != 0; ++i) upper[i] = UpperAscii(name[i]);
    upper[i] = 0;
    if (FindInListing(listing, upper)) return 0;
    // A name outside ASCII may still match under the platform's own case rules.
    return listing->hasOtherNames ? 0 : 1;
}

// Makes the next ask read its folder afresh, even within an open scope.
void ForgetFolderNames()
{
    for (FOLDER_LISTING*& listing : Listings) {
        FreeListing(listing);
        listing = nullptr;
    }
    NextVictim = 0;
}

// Opens a scope for the calling thread and returns the previous one, which must be handed to
// LeaveFolderCheckScope on the same thread. A nested scope gets its own number, so it reads the
// stamps again.
unsigned EnterFolderCheckScope()
{
    const unsigned previous = CurrentScope;
    unsigned serial = ++ScopeSerial;
    // When the counter wraps, 0 is passed over because it stands for no scope.
    if (serial == 0) serial = ++ScopeSerial;
    CurrentScope = serial;
    return previous;
}

void LeaveFolderCheckScope(unsigned previous) { CurrentScope = previous; }

} // namespace Zorvik
