// ZrFontAhead: glyphs rasterised ahead of drawing, on the font worker
// thread. PreloadTextWithFont hands the characters of a string that a font
// has not cached to the worker, which renders each into a cell of the font's
// ahead store with a platform context of its own (font objects are shared
// between threads, contexts are not). The draw that needs such a glyph then
// only copies the finished cell into the cache. The cell is the one the draw
// would have rendered itself, so what is drawn does not change, and the
// cache's slots and their cyclic order are not touched before the draw.
//
// Depends on ZrFont (RasteriseGlyphCell), ZrThreadPlatform (the thread),
// ZrLock, ZrMemory. Limits: one worker for every font; fonts drawn with text
// output are not rendered ahead; a store holds min(slotCount, 256) glyphs
// (more would evict each other from the cache anyway): a full store gives up
// its oldest glyph rendered for an earlier preload but not drawn, else the
// preload queues no more (a string's first characters are kept).
#include "ZrFont.h"

#include "ZrThreadPlatform.h" // the worker thread
#include "ZrLock.h"
#include "ZrMemory.h"
#include "ZrPlatform.h" // sleep and the millisecond clock
#include "ZrString.h" // StringLength

#include <string.h>

namespace Zorvik {

enum {
    AHEAD_FREE,
    AHEAD_QUEUED,
    AHEAD_BUSY, // the worker renders it now
    AHEAD_READY,
    AHEAD_FAILED, // the draw renders it itself (and logs the failure)
};

enum {
    AHEAD_STORE_MAX = 256,
    AHEAD_WALK_ENTRIES = 256,
    AHEAD_POLL_MILLISECONDS = 500, // the worker's watch after its last glyph, before it suspends itself
};

struct AHEAD_GLYPH {
    int state;
    int key;
    CHAR_ENTRY ch;
    unsigned int order; // queue order; for a ready glyph, its age
    GLYPH_CELL cell;
};

struct FONT_AHEAD_STORE {
    FontData* font;
    int capacity;
    AHEAD_GLYPH* glyphs;
    uint8_t* pixels; // capacity cells
};

namespace {

struct AHEAD_WORKER {
    int started;
    LOCK_RECORD lock; // every field below and every glyph's state
    PLATFORM_THREAD thread;
    int threadMade;
    int asleep;
    int closing;
    FONT_AHEAD_STORE* stores[FONT_HANDLE_MAX];
    int storeCount;
    FONT_AHEAD_STORE* busy; // the store the worker renders into (its font selected in a context)
    unsigned int nextOrder;
    RENDER_SCRATCH scratch; // the worker's own
};

AHEAD_WORKER Worker = {};

int Before(unsigned int a, unsigned int b) { return static_cast<int>(a - b) < 0; }

// Under the lock.
AHEAD_GLYPH* OldestQueued(FONT_AHEAD_STORE* store)
{
    AHEAD_GLYPH* best = nullptr;
    for (int i = 0; i < store->capacity; i++) {
        AHEAD_GLYPH* g = &store->glyphs[i];
        if (g->state == AHEAD_QUEUED && (best == nullptr || Before(g->order, best->order))) best = g;
    }
    return best;
}

// Under the lock: the glyph queued first over every store.
AHEAD_GLYPH* NextQueued(FONT_AHEAD_STORE** store)
{
    AHEAD_GLYPH* best = nullptr;
    for (int i = 0; i < Worker.storeCount; i++) {
        AHEAD_GLYPH* g = OldestQueued(Worker.stores[i]);
        if (g != nullptr && (best == nullptr || Before(g->order, best->order))) {
            best = g;
            *store = Worker.stores[i];
        }
    }
    return best;
}

// Under the lock, with Worker.busy = store: renders the store's queued
// glyphs from glyph on with one context. Returns under the lock, busy cleared.
void RenderRun(FONT_AHEAD_STORE* store, AHEAD_GLYPH* glyph)
{
    const FontData* f = store->font;
    glyph->state = AHEAD_BUSY;
    ZR_LEAVE_LOCK(&Worker.lock);
    PLATFORM_FONT_DC* dc = PlatformOpenFontDC(f->font);
    FONT_METRICS metrics;
    if (dc != nullptr) PlatformGetFontMetrics(dc, &metrics);
    for (;;) {
        const int rc = dc != nullptr ? RasteriseGlyphCell(f, dc, metrics, glyph->ch, &Worker.scratch, &glyph->cell, 1)
                                     : -1;
        ZR_ENTER_LOCK(&Worker.lock);
        glyph->state = rc == 0 ? AHEAD_READY : AHEAD_FAILED;
        glyph = Worker.closing ? nullptr : OldestQueued(store);
        if (glyph == nullptr) break;
        glyph->state = AHEAD_BUSY;
        ZR_LEAVE_LOCK(&Worker.lock);
    }
    // The context goes before busy is cleared: the font's release may delete the font then.
    ZR_LEAVE_LOCK(&Worker.lock);
    if (dc != nullptr) PlatformCloseFontDC(dc);
    ZR_ENTER_LOCK(&Worker.lock);
    Worker.busy = nullptr;
}

// Milliseconds since a count of PlatformMilliCount, or a large value when
// there is no clock.
int MillisecondsSince(int since)
{
    const int now = PlatformMilliCount();
    if (now < 0 || since < 0) return 0x7FFFFFFF;
    return static_cast<int>(static_cast<unsigned int>(now - since) & 0x7FFFFFFFu);
}

void WorkerMain(void*)
{
    ZR_ENTER_LOCK(&Worker.lock);
    int idleSince = PlatformMilliCount();
    while (!Worker.closing) {
        FONT_AHEAD_STORE* store = nullptr;
        AHEAD_GLYPH* glyph = NextQueued(&store);
        if (glyph != nullptr) {
            Worker.busy = store;
            RenderRun(store, glyph);
            idleSince = PlatformMilliCount();
            continue;
        }
        // While strings keep coming the worker looks again shortly: waking
        // a suspended thread would cost the drawing thread a system call
        // (about a millisecond under load).
        if (MillisecondsSince(idleSince) < AHEAD_POLL_MILLISECONDS) {
            ZR_LEAVE_LOCK(&Worker.lock);
            PlatformSleep(1);
            ZR_ENTER_LOCK(&Worker.lock);
            continue;
        }
        Worker.asleep = 1;
        ZR_LEAVE_LOCK(&Worker.lock);
        ThreadSuspendSelf(&Worker.thread);
        ZR_ENTER_LOCK(&Worker.lock);
        idleSince = PlatformMilliCount();
    }
    ZR_LEAVE_LOCK(&Worker.lock);
}

// Under the lock.
void WakeWorker()
{
    if (!Worker.asleep) return;
    ThreadWake(&Worker.thread);
    Worker.asleep = 0;
}

// Under the lock.
int StartWorkerThread()
{
    if (Worker.threadMade) return 0;
    int threadId = 0;
    Worker.asleep = 0;
    Worker.closing = 0;
    if (ThreadCreate(&Worker.thread, WorkerMain, nullptr, WORKER_PRIORITY_NORMAL, &threadId) != 0) return -1;
    Worker.threadMade = 1;
    return 0;
}

FONT_AHEAD_STORE* MakeStore(FontData* f)
{
    const int capacity = f->slotCount < AHEAD_STORE_MAX ? f->slotCount : AHEAD_STORE_MAX;
    const size_t cellBytes = static_cast<size_t>(GlyphCellBytes(f));
    FONT_AHEAD_STORE* store = static_cast<FONT_AHEAD_STORE*>(ZR_ALLOC_ZERO(sizeof(FONT_AHEAD_STORE)));
    if (store == nullptr) return nullptr;
    store->glyphs = static_cast<AHEAD_GLYPH*>(ZR_ALLOC_ZERO(sizeof(AHEAD_GLYPH) * static_cast<size_t>(capacity)));
    store->pixels = static_cast<uint8_t*>(ZR_ALLOC(cellBytes * static_cast<size_t>(capacity)));
    if (store->glyphs == nullptr || store->pixels == nullptr) {
        if (store->glyphs != nullptr) ZR_FREE(store->glyphs);
        if (store->pixels != nullptr) ZR_FREE(store->pixels);
        ZR_FREE(store);
        return nullptr;
    }
    store->font = f;
    store->capacity = capacity;
    for (int i = 0; i < capacity; i++) store->glyphs[i].cell.pixels = store->pixels + cellBytes * static_cast<size_t>(i);
    return store;
}

// Under the lock: the glyph of a key that is not free, or null.
AHEAD_GLYPH* FindGlyph(FONT_AHEAD_STORE* store, int key)
{
    for (int i = 0; i < store->capacity; i++) {
        AHEAD_GLYPH* g = &store->glyphs[i];
        if (g->state != AHEAD_FREE && g->key == key) return g;
    }
    return nullptr;
}

// Under the lock: a free glyph, else the one that failed, else the oldest
// ready one (rendered ahead but not drawn since) that an earlier preload
// than the one from order callStart on queued; null when none is left.
AHEAD_GLYPH* RoomFor(FONT_AHEAD_STORE* store, unsigned int callStart)
{
    AHEAD_GLYPH* oldest = nullptr;
    for (int i = 0; i < store->capacity; i++) {
        AHEAD_GLYPH* g = &store->glyphs[i];
        if (g->state == AHEAD_FREE || g->state == AHEAD_FAILED) return g;
        if (g->state == AHEAD_READY && Before(g->order, callStart) &&
            (oldest == nullptr || Before(g->order, oldest->order)))
            oldest = g;
    }
    return oldest;
}

// Under the lock: queues the characters not cached nor in the store.
// Returns the count queued; *full set when the store had no more room.
int QueueEntries(FontData* f, const CHAR_ENTRY* entries, int count, unsigned int callStart, int* full)
{
    int queued = 0;
    for (int i = 0; i < count; i++) {
        const int key = CharEntryKey(entries[i]);
        if (CachedGlyphSlot(f->index[key], entries[i]) != nullptr || FindGlyph(f->ahead, key) != nullptr) continue;
        AHEAD_GLYPH* g = RoomFor(f->ahead, callStart);
        if (g == nullptr) {
            *full = 1;
            return queued;
        }
        g->state = AHEAD_QUEUED;
        g->key = key;
        g->ch = entries[i];
        g->order = Worker.nextOrder++;
        queued++;
    }
    return queued;
}

} // namespace

void StartFontAhead()
{
    if (Worker.started) return;
    CreateLockRecord(&Worker.lock);
    Worker.started = 1;
}

void EndFontAhead()
{
    if (!Worker.started) return;
    if (Worker.threadMade) {
        ZR_ENTER_LOCK(&Worker.lock);
        Worker.closing = 1;
        WakeWorker();
        ZR_LEAVE_LOCK(&Worker.lock);
        ThreadJoin(&Worker.thread);
        Worker.threadMade = 0;
    }
    ReleaseRenderScratch(&Worker.scratch);
    DeleteLockRecord(&Worker.lock);
    Worker = {};
}

// The count of characters queued, or -1.
static int PreloadGlyphs(int font, const char* text, int length)
{
    FontData* f = GetFontRecord(font);
    if (f == nullptr || text == nullptr || !Worker.started) return -1;
    // Text-output glyphs come from the font's one bitmap: only the draw makes them.
    if (f->useTextOut || f->slotCount <= 0) return 0;
    const int total = StringLength(text);
    if (length < 0 || length > total) length = total;
    if (f->ahead == nullptr) {
        FONT_AHEAD_STORE* store = MakeStore(f);
        if (store == nullptr) return -1;
        ZR_ENTER_LOCK(&Worker.lock);
        f->ahead = store;
        Worker.stores[Worker.storeCount++] = store;
        ZR_LEAVE_LOCK(&Worker.lock);
    }
    CHAR_ENTRY entries[AHEAD_WALK_ENTRIES];
    int queued = 0, full = 0;
    ZR_ENTER_LOCK(&Worker.lock);
    const unsigned int callStart = Worker.nextOrder;
    for (int at = 0; at < length && !full;) {
        const int chunk = length - at < AHEAD_WALK_ENTRIES ? length - at : AHEAD_WALK_ENTRIES;
        const int count = SplitCharEntries(text + at, chunk, f->charsetIndex, entries);
        queued += QueueEntries(f, entries, count, callStart, &full);
        // A lead byte before the terminator counts one byte and ends the walk.
        for (int i = 0; i < count; i++) at += entries[i].length;
    }
    int rc = queued;
    if (queued > 0) {
        if (StartWorkerThread() != 0)
            rc = -1;
        else
            WakeWorker();
    }
    ZR_LEAVE_LOCK(&Worker.lock);
    return rc;
}

int PreloadTextWithFont(const char* text, int length, int font)
{
    return PreloadGlyphs(ResolveFontHandle(font), text, length) < 0 ? -1 : 0;
}

const GLYPH_CELL* TakeAheadGlyph(FontData* f, int key)
{
    FONT_AHEAD_STORE* store = f->ahead;
    if (store == nullptr) return nullptr;
    ZR_ENTER_LOCK(&Worker.lock);
    AHEAD_GLYPH* g = FindGlyph(store, key);
    while (g != nullptr && g->state == AHEAD_BUSY) {
        ZR_LEAVE_LOCK(&Worker.lock);
        PlatformSleep(0);
        ZR_ENTER_LOCK(&Worker.lock);
    }
    const GLYPH_CELL* cell = nullptr;
    if (g != nullptr && g->state == AHEAD_READY)
        cell = &g->cell;
    else if (g != nullptr)
        g->state = AHEAD_FREE; // still queued, or failed: the draw renders it now
    ZR_LEAVE_LOCK(&Worker.lock);
    return cell;
}

void ReleaseAheadGlyph(FontData* f, const GLYPH_CELL* cell)
{
    FONT_AHEAD_STORE* store = f->ahead;
    if (store == nullptr || cell == nullptr) return;
    ZR_ENTER_LOCK(&Worker.lock);
    for (int i = 0; i < store->capacity; i++)
        if (&store->glyphs[i].cell == cell) store->glyphs[i].state = AHEAD_FREE;
    ZR_LEAVE_LOCK(&Worker.lock);
}

void CountAheadGlyphs(const FontData* f, int* waiting, int* ready)
{
    *waiting = *ready = 0;
    FONT_AHEAD_STORE* store = f->ahead;
    if (store == nullptr) return;
    ZR_ENTER_LOCK(&Worker.lock);
    for (int i = 0; i < store->capacity; i++) {
        const int state = store->glyphs[i].state;
        *waiting += state == AHEAD_QUEUED || state == AHEAD_BUSY;
        *ready += state == AHEAD_READY;
    }
    ZR_LEAVE_LOCK(&Worker.lock);
}

void ReleaseFontAhead(FontData* f)
{
    FONT_AHEAD_STORE* store = f->ahead;
    if (store == nullptr) return;
    ZR_ENTER_LOCK(&Worker.lock);
    for (int i = 0; i < Worker.storeCount; i++) {
        if (Worker.stores[i] != store) continue;
        Worker.stores[i] = Worker.stores[--Worker.storeCount];
        Worker.stores[Worker.storeCount] = nullptr;
        break;
    }
    for (int i = 0; i < store->capacity; i++)
        if (store->glyphs[i].state == AHEAD_QUEUED) store->glyphs[i].state = AHEAD_FREE;
    while (Worker.busy == store) {
        ZR_LEAVE_LOCK(&Worker.lock);
        PlatformSleep(0);
        ZR_ENTER_LOCK(&Worker.lock);
    }
    ZR_LEAVE_LOCK(&Worker.lock);
    ZR_FREE(store->glyphs);
    ZR_FREE(store->pixels);
    ZR_FREE(store);
    f->ahead = nullptr;
}

} // namespace Zorvik
