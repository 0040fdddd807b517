// ZrUseCLibOgg: the Ogg Theora decoder (see ZrUseCLibOgg.h).
#include "ZrUseCLibOgg.h"

#include "ZrLock.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrPlatform.h" // PlatformSleep
#include "ZrThreadPlatform.h" // the decoding thread

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace Zorvik {

enum {
    THEORA_READ_BLOCK = 4096,
    THEORA_TABLE_BLOCK = 1000,
    THEORA_MAX_SIDE = 8192,
    THEORA_WAIT_MS = 5000,
    THEORA_MAX_LEAD = 0x10000, // time frames a stream may start after its first packet
    // A target this far ahead of the decoder is decoded through, not sought.
    THEORA_DECODE_THROUGH_FACTOR = 2,
};
static const uint64_t THEORA_STOCK_MAX_BYTES = 256u << 20;

struct THEORA_PAGE {
    int64_t offset;
    int firstPacket; // data packets completed before this page
    int continued;   // the page begins inside a packet of an earlier page
};

struct THEORA_STOCK {
    int dataFrame;
    int used;
    uint32_t* pixels; // 0x00RRGGBB, picture size
};

struct THEORA_DECODER {
    LOCK_RECORD lock;
    FileStream stream;
    ogg_sync_state sync;
    ogg_stream_state os;
    int streamReady;
    int serial;
    th_info info;
    th_comment comment;
    th_setup_info* setup;
    th_dec_ctx* dec;
    double framePeriod;

    THEORA_PAGE* pages;
    int pageCount, pageCapacity;
    unsigned char* keyframes;
    int dataFrameCount, keyframeCapacity;
    int* timeToData;
    int timeFrameCount, timeCapacity;

    int currentTimeFrame, currentDataFrame; // the frame asked for last
    int shownTimeFrame;                     // the frame in the frame image
    // The reading and decoding state is the thread's own once it runs;
    // what the main thread reads of it is published under the lock.
    int readPosition;   // the next data frame that comes out of the stream
    int decodePosition; // readPosition as last published
    int decodeFailed;
    int decodedAny;     // the decoder holds a frame of its own
    int hasVorbis;      // a Vorbis stream begins beside the picture
    int seeking;        // decoding from a keyframe up to seekTarget

    THEORA_STOCK* stock;
    int stockCount;
    BaseImage frameImage;

    PLATFORM_THREAD thread;
    int threadMade;
    std::atomic<int> threadState; // 0 idle, 1 decoding ahead, 2 seeking, 4 paused
    std::atomic<int> threadRunning;
    int seekRequest, seekTarget;
    std::atomic<int> pauseRequest;
    int endRequest;
    // Counts the thread's passes, so a waiting caller sleeps until the
    // thread has done something instead of spinning.
    std::mutex progressMutex;
    std::condition_variable progress;
    unsigned progressCount;
};

// ---- Reading ----------------------------------------------------------------

static size_t ReadStream(THEORA_DECODER* d, void* buffer, size_t size)
{
    return d->stream.Funcs.Read(buffer, 1, size, d->stream.State);
}

// Feeds one block of the stream to the sync state; 0 at the end of the file.
static int FeedSync(THEORA_DECODER* d)
{
    char* buffer = ogg_sync_buffer(&d->sync, THEORA_READ_BLOCK);
    if (buffer == nullptr) return 0;
    const size_t got = ReadStream(d, buffer, THEORA_READ_BLOCK);
    ogg_sync_wrote(&d->sync, static_cast<long>(got));
    return got > 0 ? 1 : 0;
}

// The next packet of the video stream that is not a header; 0 at the end.
static int ReadDataPacket(THEORA_DECODER* d, ogg_packet* packet)
{
    for (;;) {
        const int result = ogg_stream_packetout(&d->os, packet);
        if (result == 1) {
            if (th_packet_isheader(packet)) continue;
            return 1;
        }
        if (result < 0) continue; // a hole: the next whole packet follows
        ogg_page page;
        while (ogg_sync_pageout(&d->sync, &page) != 1)
            if (!FeedSync(d)) return 0;
        if (ogg_page_serialno(&page) == d->serial) ogg_stream_pagein(&d->os, &page);
    }
}

// ---- Headers and index --------------------------------------------------------

static int ReadHeaders(THEORA_DECODER* d)
{
    int headers = 0;
    ogg_page page;
    ogg_packet packet;
    while (headers < 3) {
        if (ogg_sync_pageout(&d->sync, &page) != 1) {
            if (!FeedSync(d)) return -1;
            continue;
        }
        if (ogg_page_bos(&page) && !d->streamReady) {
            ogg_stream_state candidate;
            ogg_stream_init(&candidate, ogg_page_serialno(&page));
            ogg_stream_pagein(&candidate, &page);
            if (ogg_stream_packetout(&candidate, &packet) == 1 &&
                th_decode_headerin(&d->info, &d->comment, &d->setup, &packet) > 0) {
                d->os = candidate;
                d->serial = ogg_page_serialno(&page);
                d->streamReady = 1;
                headers = 1;
            } else {
                ogg_stream_clear(&candidate);
            }
            continue;
        }
        if (!d->streamReady || ogg_page_serialno(&page) != d->serial) continue;
        ogg_stream_pagein(&d->os, &page);
        while (headers < 3) {
            const int result = ogg_stream_packetout(&d->os, &packet);
            if (result == 0) break;
            if (result < 0) return -1;
            if (th_decode_headerin(&d->info, &d->comment, &d->setup, &packet) <= 0) return -1;
            ++headers;
        }
    }
    return 0;
}

template <class T> static int GrowTable(T** table, int* capacity, int needed)
{
    if (needed <= *capacity) return 0;
    const int grown = *capacity + THEORA_TABLE_BLOCK;
    T* bigger = static_cast<T*>(ZR_REALLOC(*table, sizeof(T) * static_cast<size_t>(grown)));
    if (bigger == nullptr) return -1;
    *table = bigger;
    *capacity = grown;
    return 0;
}

static int NotePacket(THEORA_DECODER* d, const ogg_packet* packet)
{
    if (GrowTable(&d->keyframes, &d->keyframeCapacity, d->dataFrameCount + 1) == -1) {
        WriteLog("Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
        return -1;
    }
    d->keyframes[d->dataFrameCount] = th_packet_iskeyframe(const_cast<ogg_packet*>(packet)) == 1 ? 1 : 0;
    if (packet->granulepos >= 0) {
        // Granules usually come only on a page's last packet; the packets
        // before it show the time frames before, one each.
        int64_t frame = th_granule_frame(d->dec, packet->granulepos);
        const int floor = d->timeFrameCount > 0 ? d->timeToData[d->timeFrameCount - 1] : 0;
        // A granule that goes back adds nothing; one far ahead of the packets
        // (more than THEORA_MAX_LEAD frames) is not believed, so the table
        // stays bounded by what the file holds.
        if (frame - d->dataFrameCount > THEORA_MAX_LEAD) frame = -1;
        while (frame >= d->timeFrameCount) {
            if (GrowTable(&d->timeToData, &d->timeCapacity, d->timeFrameCount + 1) == -1) {
                WriteLog("Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n");
                return -1;
            }
            const int64_t data = d->dataFrameCount - (frame - d->timeFrameCount);
            d->timeToData[d->timeFrameCount++] = static_cast<int>(data < floor ? floor : data);
        }
    }
    ++d->dataFrameCount;
    return 0;
}

static int IndexFile(THEORA_DECODER* d)
{
    if (d->stream.Funcs.Seek(d->stream.State, 0, FILESEEK_SET) != 0) return -1;
    ogg_sync_reset(&d->sync);
    ogg_stream_reset(&d->os);
    int64_t offset = 0;
    ogg_page page;
    ogg_packet packet;
    for (;;) {
        const long result = ogg_sync_pageseek(&d->sync, &page);
        if (result == 0) {
            if (!FeedSync(d)) break;
            continue;
        }
        if (result < 0) {
            offset += -result;
            continue;
        }
        const int64_t pageOffset = offset;
        offset += result;
        if (ogg_page_bos(&page) && page.body_len >= 7 && memcmp(page.body, "\x01vorbis", 7) == 0) d->hasVorbis = 1;
        if (ogg_page_serialno(&page) != d->serial) continue;
        if (GrowTable(&d->pages, &d->pageCapacity, d->pageCount + 1) == -1) {
            WriteLog("Theora ページ情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        d->pages[d->pageCount++] = {pageOffset, d->dataFrameCount, ogg_page_continued(&page) ? 1 : 0};
        ogg_stream_pagein(&d->os, &page);
        for (int r; (r = ogg_stream_packetout(&d->os, &packet)) != 0;) {
            if (r < 0 || th_packet_isheader(&packet)) continue;
            if (NotePacket(d, &packet) == -1) return -1;
        }
    }
    // Data frames after the last granule still show a time frame each.
    while (d->timeFrameCount < d->dataFrameCount &&
           (d->timeFrameCount == 0 || d->timeToData[d->timeFrameCount - 1] < d->dataFrameCount - 1)) {
        const int next = d->timeFrameCount == 0 ? 0 : d->timeToData[d->timeFrameCount - 1] + 1;
        if (GrowTable(&d->timeToData, &d->timeCapacity, d->timeFrameCount + 1) == -1) {
            WriteLog("Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        d->timeToData[d->timeFrameCount++] = next;
    }
    return d->dataFrameCount > 0 && d->timeFrameCount > 0 ? 0 : -1;
}

// ---- Decoding -------------------------------------------------------------------

static void ConvertFrame(THEORA_DECODER* d, const th_ycbcr_buffer planes, uint32_t* out)
{
    const COLOR_CONVERT_TABLES* t = GetColorConvertTables();
    const int width = static_cast<int>(d->info.pic_width);
    const int height = static_cast<int>(d->info.pic_height);
    const int xShift = planes[1].width < planes[0].width ? 1 : 0;
    const int yShift = planes[1].height < planes[0].height ? 1 : 0;
    const int left = static_cast<int>(d->info.pic_x);
    const int top = static_cast<int>(d->info.pic_y);
    for (int y = 0; y < height; ++y) {
        const unsigned char* yRow = planes[0].data + static_cast<ptrdiff_t>(top + y) * planes[0].stride;
        const int cy = (top + y) >> yShift;
        const unsigned char* uRow = planes[1].data + static_cast<ptrdiff_t>(cy) * planes[1].stride;
        const unsigned char* vRow = planes[2].data + static_cast<ptrdiff_t>(cy) * planes[2].stride;
        uint32_t* row = out + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int cx = (left + x) >> xShift;
            const int base = t->YTable[yRow[left + x]];
            const int u = uRow[cx], v = vRow[cx];
            const int r = t->Clamp[(base + t->VRTable[v]) / 16384 + 512];
            const int g = t->Clamp[(base + t->UGTable[u] + t->VGTable[v]) / 16384 + 512];
            const int b = t->Clamp[(base + t->UBTable[u]) / 16384 + 512];
            row[x] = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
        }
    }
}

// The page from which data frame `frame` can be read: the last one whose
// first whole packet is at or before it.
static int PageForDataFrame(const THEORA_DECODER* d, int frame)
{
    int found = 0;
    for (int i = 0; i < d->pageCount; ++i)
        if (d->pages[i].firstPacket + d->pages[i].continued <= frame) found = i;
        else break;
    return found;
}

static int ReadFromPage(THEORA_DECODER* d, int pageIndex)
{
    const THEORA_PAGE& page = d->pages[pageIndex];
    if (d->stream.Funcs.Seek(d->stream.State, page.offset, FILESEEK_SET) != 0) return -1;
    ogg_sync_reset(&d->sync);
    ogg_stream_reset(&d->os);
    d->readPosition = page.firstPacket + page.continued;
    return 0;
}

// Before the decoder has made a frame of its own, the picture shown stands
// for the last good frame.
static void CopyFrameImage(const THEORA_DECODER* d, uint32_t* out)
{
    const BaseImage& image = d->frameImage;
    for (int y = 0; y < image.Height; ++y)
        memcpy(out + static_cast<size_t>(y) * image.Width,
               static_cast<const char*>(image.Pixels) + static_cast<ptrdiff_t>(y) * image.Pitch,
               static_cast<size_t>(image.Width) * 4);
}

// Reads the next data frame through the decoder; with out, converts it. A
// packet the decoder refuses leaves its frames as they were, so the entry
// gets the last good frame: 1 when that is the picture shown (nothing was
// decoded yet), for the caller to copy under the lock. -1 at the end.
static int DecodeNext(THEORA_DECODER* d, uint32_t* out)
{
    ogg_packet packet;
    if (!ReadDataPacket(d, &packet)) return -1;
    const int result = th_decode_packetin(d->dec, &packet, nullptr);
    ++d->readPosition;
    const int good = result == 0 || (result == TH_DUPFRAME && d->decodedAny);
    if (result == 0) d->decodedAny = 1;
    if (out == nullptr) return 0;
    if (!good && !d->decodedAny) return 1; // the caller copies the picture shown
    th_ycbcr_buffer planes;
    if (th_decode_ycbcr_out(d->dec, planes) != 0) return -1;
    ConvertFrame(d, planes, out);
    return 0;
}

// A seek reads from the page of the nearest keyframe at or before the
// target; the frames from that keyframe up to the target are then decoded
// one a step, so that a new request is seen between them. -1 on failure.
static int StartSeek(THEORA_DECODER* d, int target)
{
    int key = target;
    while (key > 0 && !d->keyframes[key]) --key;
    if (ReadFromPage(d, PageForDataFrame(d, key)) == -1) return -1;
    ogg_packet packet;
    for (; d->readPosition < key; ++d->readPosition)
        if (!ReadDataPacket(d, &packet)) return -1;
    return 0;
}

// Distance from the current data frame forward to `frame`, wrapping.
static int AheadOfCurrent(const THEORA_DECODER* d, int frame)
{
    return (frame - d->currentDataFrame + d->dataFrameCount) % d->dataFrameCount;
}

static THEORA_STOCK* StockOf(THEORA_DECODER* d, int frame)
{
    for (int i = 0; i < d->stockCount; ++i)
        if (d->stock[i].used && d->stock[i].dataFrame == frame) return &d->stock[i];
    return nullptr;
}

// 1 when the stock lacks one of the `window` frames from the current one on.
static int IsStockMissingAFrame(THEORA_DECODER* d, int window)
{
    for (int k = 0; k < window; ++k)
        if (StockOf(d, (d->currentDataFrame + k) % d->dataFrameCount) == nullptr) return 1;
    return 0;
}

// One step of the thread's work, chosen under the lock (PlanWork) and done
// without it (DoWork), then published under it (PublishWork): the main
// thread never waits for a read or a decode.
enum { WORK_NONE, WORK_SEEK, WORK_SEEK_STEP, WORK_REWIND, WORK_SKIP, WORK_FILL };

struct THEORA_WORK {
    int kind;
    int target;          // seeks: the data frame sought
    THEORA_STOCK* entry; // fill: the free entry the frame goes into
    int frame;           // fill: its data frame
};

// The stock is to hold the `window` frames from the current one on: the
// thread decodes forward from where it stands (starting again after the
// last frame), keeps each of those frames it meets that is missing, and
// rests once none is. Where it stands says nothing by itself: in a short
// movie a position `window` frames on can as well be just behind the
// current frame.
static THEORA_WORK PlanWork(THEORA_DECODER* d)
{
    THEORA_WORK work = {WORK_NONE, 0, nullptr, 0};
    if (d->decodeFailed) return work;
    if (d->seekRequest) {
        d->seekRequest = 0;
        for (int i = 0; i < d->stockCount; ++i) d->stock[i].used = 0;
        d->seeking = 1;
        d->threadState = 2;
        work.kind = WORK_SEEK;
        work.target = d->seekTarget;
        return work;
    }
    if (d->seeking) {
        work.kind = WORK_SEEK_STEP;
        work.target = d->seekTarget;
        return work;
    }
    const int window = d->stockCount < d->dataFrameCount ? d->stockCount : d->dataFrameCount;
    THEORA_STOCK* free = nullptr;
    for (int i = 0; i < d->stockCount; ++i) {
        THEORA_STOCK* entry = &d->stock[i];
        if (entry->used && AheadOfCurrent(d, entry->dataFrame) >= window) entry->used = 0;
        if (!entry->used && free == nullptr) free = entry;
    }
    if (d->readPosition >= d->dataFrameCount) {
        work.kind = WORK_REWIND;
        return work;
    }
    if (!IsStockMissingAFrame(d, window)) return work;
    // Out of reach, or kept already: decoded only to move on.
    if (AheadOfCurrent(d, d->readPosition) >= window || StockOf(d, d->readPosition) != nullptr) {
        work.kind = WORK_SKIP;
        return work;
    }
    if (free == nullptr) return work;
    d->threadState = 1;
    work.kind = WORK_FILL;
    work.entry = free;
    work.frame = d->readPosition;
    return work;
}

// The reads and the decoding: 0, 1 for a fill that takes the picture shown,
// -1 on failure.
static int DoWork(THEORA_DECODER* d, const THEORA_WORK* work)
{
    switch (work->kind) {
    case WORK_SEEK: return StartSeek(d, work->target);
    case WORK_SEEK_STEP:
    case WORK_SKIP: return DecodeNext(d, nullptr);
    case WORK_REWIND: return ReadFromPage(d, 0); // past the last frame: the first page again
    case WORK_FILL: return DecodeNext(d, work->entry->pixels);
    }
    return 0;
}

static void PublishWork(THEORA_DECODER* d, const THEORA_WORK* work, int result)
{
    d->decodePosition = d->readPosition;
    if (result == -1) d->decodeFailed = 1;
    if (work->kind == WORK_SEEK || work->kind == WORK_SEEK_STEP)
        d->seeking = result != -1 && d->readPosition < work->target;
    if (work->kind == WORK_FILL && result != -1) {
        if (result == 1) CopyFrameImage(d, work->entry->pixels);
        work->entry->dataFrame = work->frame;
        work->entry->used = 1;
    }
}

static unsigned ProgressSeen(THEORA_DECODER* d)
{
    std::lock_guard<std::mutex> hold(d->progressMutex);
    return d->progressCount;
}

static void NoteProgress(THEORA_DECODER* d)
{
    {
        std::lock_guard<std::mutex> hold(d->progressMutex);
        ++d->progressCount;
    }
    d->progress.notify_all();
}

// Sleeps until the thread made a pass after `seen` was read, or the deadline.
static void WaitForProgress(THEORA_DECODER* d, unsigned seen, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> hold(d->progressMutex);
    d->progress.wait_until(hold, deadline, [d, seen] { return d->progressCount != seen; });
}

static void DecodeThread(THEORA_DECODER* d)
{
    for (;;) {
        if (d->pauseRequest) {
            d->threadState = 4;
            NoteProgress(d);
            PlatformSleep(1);
            continue;
        }
        ZR_ENTER_LOCK(&d->lock);
        if (d->endRequest) {
            ZR_LEAVE_LOCK(&d->lock);
            break;
        }
        const THEORA_WORK work = PlanWork(d);
        if (work.kind == WORK_NONE) d->threadState = 0;
        ZR_LEAVE_LOCK(&d->lock);
        const int result = DoWork(d, &work);
        ZR_ENTER_LOCK(&d->lock);
        PublishWork(d, &work, result);
        ZR_LEAVE_LOCK(&d->lock);
        NoteProgress(d);
        if (work.kind == WORK_NONE) PlatformSleep(1);
    }
    d->threadRunning = 0;
    NoteProgress(d);
}

static void DecodeThreadEntry(void* decoder) { DecodeThread(static_cast<THEORA_DECODER*>(decoder)); }

// ---- Open and close -------------------------------------------------------------

static void FreeDecoder(THEORA_DECODER* d)
{
    if (d->threadRunning) {
        ZR_ENTER_LOCK(&d->lock);
        d->endRequest = 1;
        ZR_LEAVE_LOCK(&d->lock);
        d->pauseRequest = 0;
    }
    if (d->threadMade) ThreadJoin(&d->thread);
    d->threadMade = 0;
    if (d->stock != nullptr) {
        for (int i = 0; i < d->stockCount; ++i) ZR_FREE(d->stock[i].pixels);
        ZR_FREE(d->stock);
    }
    if (d->frameImage.Pixels != nullptr) ReleaseImage(&d->frameImage);
    ZR_FREE(d->pages);
    ZR_FREE(d->keyframes);
    ZR_FREE(d->timeToData);
    if (d->dec != nullptr) th_decode_free(d->dec);
    if (d->setup != nullptr) th_setup_free(d->setup);
    th_comment_clear(&d->comment);
    th_info_clear(&d->info);
    if (d->streamReady) ogg_stream_clear(&d->os);
    ogg_sync_clear(&d->sync);
    DeleteLockRecord(&d->lock);
    d->~THEORA_DECODER();
    ZR_FREE(d);
}

static int CheckPictureSize(const THEORA_DECODER* d)
{
    const th_info& info = d->info;
    // The coded frame decides what libtheora allocates: it is checked before
    // the decoder exists.
    if (info.pic_width == 0 || info.pic_height == 0 || info.frame_width > THEORA_MAX_SIDE + 16 ||
        info.frame_height > THEORA_MAX_SIDE + 16 || info.pic_width > THEORA_MAX_SIDE ||
        info.pic_height > THEORA_MAX_SIDE || info.fps_numerator == 0 || info.fps_denominator == 0)
        return -1;
    return info.pic_x + info.pic_width <= info.frame_width && info.pic_y + info.pic_height <= info.frame_height ? 0
                                                                                                              : -1;
}

static int CreateStock(THEORA_DECODER* d, int stockCount)
{
    const uint64_t frameBytes = uint64_t{d->info.pic_width} * d->info.pic_height * 4;
    uint64_t fits = THEORA_STOCK_MAX_BYTES / frameBytes;
    if (fits < 2) fits = 2;
    d->stockCount = stockCount < 2 ? 2 : static_cast<int>(stockCount < static_cast<int>(fits) ? stockCount : fits);
    if (CreateXRGB8Image(static_cast<int>(d->info.pic_width), static_cast<int>(d->info.pic_height), &d->frameImage) ==
        -1) {
        WriteLog("Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
        return -1;
    }
    d->stock = static_cast<THEORA_STOCK*>(ZR_ALLOC_ZERO(sizeof(THEORA_STOCK) * static_cast<size_t>(d->stockCount)));
    for (int i = 0; d->stock != nullptr && i < d->stockCount; ++i) {
        d->stock[i].pixels = static_cast<uint32_t*>(ZR_ALLOC(static_cast<size_t>(frameBytes)));
        if (d->stock[i].pixels == nullptr) {
            d->stockCount = i;
            break;
        }
    }
    if (d->stock == nullptr || d->stockCount < 2) {
        WriteLog("Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
        return -1;
    }
    return 0;
}

THEORA_DECODER* OpenTheoraDecoder(const FileStream* stream, int stockCount)
{
    char signature[4] = {};
    if (stream->Funcs.Seek(stream->State, 0, FILESEEK_SET) != 0) return nullptr;
    const size_t got = stream->Funcs.Read(signature, 1, 4, stream->State);
    stream->Funcs.Seek(stream->State, 0, FILESEEK_SET);
    if (got != 4 || memcmp(signature, "OggS", 4) != 0) return nullptr;

    void* block = ZR_ALLOC_ZERO(sizeof(THEORA_DECODER));
    if (block == nullptr) {
        WriteLog("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    THEORA_DECODER* d = new (block) THEORA_DECODER();
    d->stream = *stream;
    CreateLockRecord(&d->lock);
    ogg_sync_init(&d->sync);
    th_info_init(&d->info);
    th_comment_init(&d->comment);

    int ok = ReadHeaders(d) == 0 && CheckPictureSize(d) == 0;
    if (ok) d->dec = th_decode_alloc(&d->info, d->setup);
    ok = ok && d->dec != nullptr;
    if (ok) d->framePeriod = 1.0 / (static_cast<double>(d->info.fps_numerator) / d->info.fps_denominator);
    ok = ok && IndexFile(d) == 0 && CreateStock(d, stockCount) == 0 && ReadFromPage(d, 0) == 0;
    if (ok) {
        d->threadRunning = 1;
        int threadId = 0;
        d->threadMade = ThreadCreate(&d->thread, DecodeThreadEntry, d, WORKER_PRIORITY_NORMAL, &threadId) == 0;
        if (!d->threadMade) {
            d->threadRunning = 0;
            WriteLog("Theora ムービーデコード用スレッドの作成に失敗しました\n");
            ok = 0;
        }
    }
    if (ok) ok = ShowTheoraFrame(d, 0) == 0;
    if (!ok) {
        // The stream goes back to the caller as it came.
        d->stream.Funcs.Seek(d->stream.State, 0, FILESEEK_SET);
        d->stream.State = nullptr;
        FreeDecoder(d);
        return nullptr;
    }
    return d;
}

void CloseTheoraDecoder(THEORA_DECODER* decoder)
{
    if (decoder == nullptr) return;
    FileStream stream = decoder->stream;
    FreeDecoder(decoder);
    if (stream.State != nullptr) stream.Funcs.Close(stream.State);
}

// ---- Frames -----------------------------------------------------------------------

void GetTheoraInfo(const THEORA_DECODER* d, THEORA_INFO* info)
{
    info->FramesPerSecond = static_cast<double>(d->info.fps_numerator) / d->info.fps_denominator;
    info->FpsNumerator = d->info.fps_numerator;
    info->FpsDenominator = d->info.fps_denominator;
    info->HasVorbisTrack = d->hasVorbis;
    info->FrameCount = d->timeFrameCount;
    info->Width = static_cast<int>(d->info.pic_width);
    info->Height = static_cast<int>(d->info.pic_height);
}

BaseImage* GetTheoraFrameImage(THEORA_DECODER* d) { return &d->frameImage; }

int GetTheoraCurrentFrame(const THEORA_DECODER* d) { return d->shownTimeFrame; }

int TheoraDataFrameOf(const THEORA_DECODER* d, int timeFrame)
{
    if (timeFrame < 0) timeFrame = 0;
    if (timeFrame >= d->timeFrameCount) timeFrame = d->timeFrameCount - 1;
    return d->timeToData[timeFrame];
}

int IsTheoraKeyFrame(const THEORA_DECODER* d, int dataFrame)
{
    return dataFrame >= 0 && dataFrame < d->dataFrameCount && d->keyframes[dataFrame];
}

// The caller's side of a seek: the thread is held still while the request is made.
static void RequestSeek(THEORA_DECODER* d, int dataFrame)
{
    d->pauseRequest = 1;
    for (;;) {
        const unsigned seen = ProgressSeen(d);
        if (!d->threadRunning || d->threadState == 4) break;
        WaitForProgress(d, seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
    ZR_ENTER_LOCK(&d->lock);
    d->seekTarget = dataFrame;
    d->seekRequest = 1;
    ZR_LEAVE_LOCK(&d->lock);
    d->pauseRequest = 0;
}

int ShowTheoraFrameWithin(THEORA_DECODER* d, int timeFrame, int waitMs)
{
    if (timeFrame < 0) timeFrame = 0;
    if (timeFrame >= d->timeFrameCount) timeFrame = d->timeFrameCount - 1;
    const int dataFrame = d->timeToData[timeFrame];

    ZR_ENTER_LOCK(&d->lock);
    const int reachable = StockOf(d, dataFrame) != nullptr ||
                          (dataFrame - d->decodePosition + d->dataFrameCount) % d->dataFrameCount <
                              THEORA_DECODE_THROUGH_FACTOR * d->stockCount;
    // A seek under way to this frame is not asked for again.
    const int seek = !reachable && !d->seekRequest && !(d->seeking && d->seekTarget == dataFrame);
    d->currentTimeFrame = timeFrame;
    d->currentDataFrame = dataFrame;
    ZR_LEAVE_LOCK(&d->lock);
    if (seek) RequestSeek(d, dataFrame);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const unsigned seen = ProgressSeen(d);
        ZR_ENTER_LOCK(&d->lock);
        const THEORA_STOCK* entry = StockOf(d, dataFrame);
        if (entry != nullptr) {
            const int width = d->frameImage.Width;
            for (int y = 0; y < d->frameImage.Height; ++y)
                memcpy(static_cast<char*>(d->frameImage.Pixels) + static_cast<ptrdiff_t>(y) * d->frameImage.Pitch,
                       entry->pixels + static_cast<size_t>(y) * width, static_cast<size_t>(width) * 4);
            d->shownTimeFrame = timeFrame;
        }
        const int failed = d->decodeFailed || !d->threadRunning;
        ZR_LEAVE_LOCK(&d->lock);
        if (entry != nullptr) return 0;
        if (failed) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return 1;
        WaitForProgress(d, seen, deadline);
    }
}

int ShowTheoraFrame(THEORA_DECODER* d, int timeFrame)
{
    return ShowTheoraFrameWithin(d, timeFrame, THEORA_WAIT_MS) == 0 ? 0 : -1;
}

} // namespace Zorvik
