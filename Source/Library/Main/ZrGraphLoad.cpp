// ZrGraphLoad: images into graphs. LoadImageToGraph (at once, or queued on
// the asynchronous loader with the device work handed back to the main
// thread), the restore sources that keep where a graph's pixels came from,
// RestoreAllGraphs after a device reset, and the public graph calls that
// sit on ZrGraph (derive, size, delete). Also the hooks the graphics system
// calls around a device reset (release and recreate the textures).
//
// Depends on ZrGraph, ZrImageLoad (the loader chain), ZrFile (paths, the
// existence test), ZrASyncLoad, ZrHandle, ZrMemory, ZrLog. Limits: file
// names up to FULLPATH_MAX bytes; restore copies at most 2^31 - 1 bytes.
#include "ZrGraphics.h"

#include "ZrGraphFilter.h" // filter shaders: installed, started and released with the graphs
#include "ZrHandleOrigin.h"

#include "ZrASyncLoad.h"
#include "ZrMainThread.h"
#include "ZrFile.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrMovie.h"
#include "ZrSoftImage.h"
#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

int QueryGraphSizeInternal(int handle, int* width, int* height);

namespace {

// Read by LoadImageToGraph. RunGraphRestore sets it to 0 while a restore runs and then puts the
// old value back.
int UseASyncLoad = 0;
// Null means RunGraphRestore falls back to RestoreAllGraphs.
int (*RestoreFunction)() = nullptr;

// ---- Restore sources ----------------------------------------------------------

size_t ImageBlockSize(const BaseImage* image)
{
    // A null image counts as 0 bytes, so a caller can add the size of an optional alpha image
    // without testing for it.
    return image != nullptr ? sizeof(BaseImage) + static_cast<size_t>(GetImageDataSize(image)) : 0;
}

// Lays out one image as its BaseImage header followed directly by its pixels, and returns the
// first byte after them, where a second image can go. The caller must have reserved ImageBlockSize
// bytes at the start address.
uint8_t* CopyImageInto(uint8_t* at, const BaseImage* image, BaseImage** out)
{
    BaseImage* copy = reinterpret_cast<BaseImage*>(at);
    *copy = *image;
    const size_t bytes = static_cast<size_t>(GetImageDataSize(image));
    // The struct copy above still points at the caller's pixels. From here on the copy refers only
    // to its own block.
    copy->Pixels = at + sizeof(BaseImage);
    memcpy(copy->Pixels, image->Pixels, bytes);
    *out = copy;
    return at + sizeof(BaseImage) + bytes;
}

// ---- Loading -------------------------------------------------------------------

struct LOADED_SOURCE {
    BaseImage image;
    BaseImage alpha;
    // Says whether alpha holds an image. ReleaseSource releases alpha only when this is set.
    int hasAlpha;
};

// Gets the pixels of a request into images the caller then owns and frees with ReleaseSource. The
// file name wins over file bytes in memory, and those win over a ready BaseImage. It creates no
// graph, so the loader job can call it before handing over to the main thread.
int LoadSource(const GRAPH_LOADREQ* req, const char* fileName, LOADED_SOURCE* out)
{
    memset(out, 0, sizeof(*out));
    int rc;
    if (fileName != nullptr || req->FileImage != nullptr) {
        // The last member is true just when there is no file name and the source is the bytes in
        // memory.
        const IMAGE_SOURCE source = {fileName, req->FileImage, static_cast<size_t>(req->FileImageSize), fileName == nullptr};
        if (!req->Create.LoadAlphaCompanion) {
            rc = LoadBaseImage(&req->LoadParams, source, nullptr, req->MirrorFlag, &out->image, nullptr);
        } else {
            const IMAGE_SOURCE alphaSource =
                ImageMemorySource(req->AlphaFileImage, static_cast<size_t>(req->AlphaFileImageSize));
            rc = LoadBaseImageWithAlpha(&req->LoadParams, source, req->AlphaFileImage != nullptr ? &alphaSource : nullptr,
                                        &out->image, &out->alpha, req->MirrorFlag);
            // Only a result of exactly 0 marks the alpha image as present. A positive result still
            // counts as success below, but with the picture alone.
            if (rc == 0) out->hasAlpha = 1;
        }
        return rc < 0 ? -1 : 0;
    }
    if (req->Image == nullptr) return -1;
    // Given images are copied so that mirroring never touches the caller's.
    if (CopyImage(req->Image, &out->image) != 0) return -1;
    if (req->AlphaImage != nullptr) {
        if (CopyImage(req->AlphaImage, &out->alpha) != 0) {
            // The first copy is already made here, so it has to go before failing, because callers
            // release nothing after -1.
            ReleaseImage(&out->image);
            return -1;
        }
        out->hasAlpha = 1;
    }
    // The file branches pass MirrorFlag to the loader, while copied images are mirrored here.
    // Picture and alpha must turn together or they would no longer line up.
    if (req->MirrorFlag) {
        MirrorImage(&out->image);
        if (out->hasAlpha) MirrorImage(&out->alpha);
    }
    return 0;
}

void ReleaseSource(LOADED_SOURCE* source)
{
    ReleaseImage(&source->image);
    if (source->hasAlpha) ReleaseImage(&source->alpha);
    source->hasAlpha = 0;
}

// A movie's frame into its graph, when a new one was delivered. With the
// right-half alpha option the right half of the frame is the left half's alpha.
void TransferMovieFrame(MovieData* movie, void* userData)
{
    // The user data is the graph's handle packed into a pointer, not an address. If the graph is
    // gone, the lookup gives null and the frame is dropped.
    const int graph = static_cast<int>(reinterpret_cast<intptr_t>(userData));
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Store == nullptr || !movie->FrameUpdated || movie->CurrentFrameImage == nullptr) return;
    // Cleared before the transfer so that a delivered frame is sent once.
    movie->FrameUpdated = 0;
    BaseImage* frame = movie->CurrentFrameImage;
    // The rectangle is the graph's size, not the frame's. With the alpha option a 640 wide frame
    // belongs to a 320 wide graph, so only the left half is taken as colour.
    const MEMIMG_RECT rect = {0, 0, g->Width, g->Height};
    BaseImage alpha;
    const BaseImage* alphaImage = nullptr;
    // Dividing and multiplying by 2 rounds the right edge down to an even column, which keeps both
    // halves equally wide: a 641 wide frame gives columns 320 to 640. If the sub-image cannot be
    // made, the frame goes in without alpha.
    if (movie->RightHalfAlpha &&
        GetSubImage(frame, frame->Width / 2, 0, frame->Width / 2 * 2, frame->Height, &alpha) == 0)
        alphaImage = &alpha;
    TransferImageToGraph(&rect, 0, 0, graph, frame, alphaImage, 0, 0);
}

// A file that no image loader reads but that can be opened is tried as a
// movie: the graph gets the movie's frame size and shows its frames.
int LoadMovieGraph(GRAPH_LOADREQ* req, const char* fileName)
{
    // The full path serves only the log messages, and the opening calls below take the name as
    // given. If no full path can be made, the given name is cut to fit. strncpy does not terminate
    // a cut name, hence the explicit zero.
    char full[FULLPATH_MAX];
    if (MakeFullPath(fileName, full, sizeof(full), nullptr) != 0) {
        strncpy(full, fileName, sizeof(full) - 1);
        full[sizeof(full) - 1] = 0;
    }
    char name[LOG_NAME_BYTES];
    const char* logged = LogNameText(full, name);
    // Opened only to tell a missing file from one that cannot be read, since the two are logged
    // differently. It is closed again before the movie code opens the file itself.
    FILEACCESS_HANDLE file = req->LoadParams.FileAccess.Open != nullptr
                                 ? req->LoadParams.FileAccess.Open(fileName, 0, 1, 0)
                                 : 0;
    if (file == 0) {
        WriteLogF("画像ファイル %s がありません", logged);
        return -1;
    }
    req->LoadParams.FileAccess.Close(file);
    int width = 0, height = 0;
    const int movieHandle = OpenMovieForGraph(fileName, 0, 0, 0, &width, &height);
    if (movieHandle == -1) {
        WriteLogF("右記のグラフィックファイルのロードに失敗しました：%s \n", logged);
        return -1;
    }
    MovieData* movie = GetMovieRecord(movieHandle);
    // A copy of the frame's header only; the pixels stay the movie's and must not be released
    // here. Halving Width hides the right half from the graph creation, while the row pitch still
    // steps over the full frame.
    BaseImage first = *movie->CurrentFrameImage;
    if (movie->RightHalfAlpha) first.Width = width / 2;
    if (CreateGraphFromImage(&req->Create, req->ReloadFlag, req->Handle, &first, nullptr, 0, 0) != 0) {
        WriteLogF("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", logged);
        // No graph refers to the movie yet, so nothing else would delete it.
        DeleteHandle(movieHandle);
        return -1;
    }
    GraphData* g = GetGraphRecord(req->Handle);
    // A refilled graph may still have an earlier movie. It is deleted only after the new graph
    // contents exist, so a failed reload leaves it attached.
    if (g->MovieHandle != -1 && GetMovieRecord(g->MovieHandle) != nullptr) DeleteHandle(g->MovieHandle);
    g->MovieHandle = movieHandle;
    movie->FrameCallback = TransferMovieFrame;
    movie->UserData = reinterpret_cast<void*>(static_cast<intptr_t>(req->Handle));
    // The graph was created above without alpha, so with the option set the first callback must
    // transfer even if no newer frame has come. Without it the pixels are already in place and the
    // flag starts at 0.
    movie->FrameUpdated = movie->RightHalfAlpha; // the alpha half goes in with the first callback
    return 0;
}

// Device work of a load: create (or refill) the graph and keep its source.
int FinishLoad(GRAPH_LOADREQ* req, const char* fileName, LOADED_SOURCE* source, int async)
{
    const int handle = req->Handle;
    const BaseImage* alpha = source->hasAlpha ? &source->alpha : nullptr;
    if (CreateGraphFromImage(&req->Create, req->ReloadFlag, handle, &source->image, alpha,
                             req->Create.UseTransColor, async) != 0)
        return -1;
    if (req->KeepRestoreSource) {
        // The choice follows LoadSource's order: BaseImages are kept only when the request has
        // neither a file name nor file bytes. The result is not checked, so a load still succeeds
        // when its source could not be stored. Such a graph has no Restore record and
        // RestoreAllGraphs passes over it.
        SetGraphRestoreSource(handle, fileName, req->FileImage, req->FileImageSize, req->AlphaFileImage,
                              req->AlphaFileImageSize, fileName == nullptr && req->FileImage == nullptr ? req->Image : nullptr,
                              fileName == nullptr && req->FileImage == nullptr ? req->AlphaImage : nullptr,
                              req->MirrorFlag, -1);
    }
    return 0;
}

// ---- The queued branch ------------------------------------------------------------

struct ASYNC_GRAPH_FINISH {
    // Must stay the first member, because FinishOnMainThread casts the request pointer back to the
    // whole struct.
    ASYNC_REQUEST request;
    GRAPH_LOADREQ* load;
    const char* fileName;
    LOADED_SOURCE* source;
    // Written on the main thread and read by the loader job once RequestMainThread returns. The
    // struct lives on the job's stack, so this relies on that call waiting for the routine.
    int result;
};

void* FinishOnMainThread(ASYNC_REQUEST* request)
{
    ASYNC_GRAPH_FINISH* f = reinterpret_cast<ASYNC_GRAPH_FINISH*>(request);
    f->result = FinishLoad(f->load, f->fileName, f->source, 1);
    return f;
}

struct ASYNC_MOVIE_GRAPH {
    // First member for the same reason as in ASYNC_GRAPH_FINISH: the routine casts back from it.
    ASYNC_REQUEST request;
    GRAPH_LOADREQ* load;
    const char* fileName;
    int result;
};

void* LoadMovieOnMainThread(ASYNC_REQUEST* request)
{
    ASYNC_MOVIE_GRAPH* m = reinterpret_cast<ASYNC_MOVIE_GRAPH*>(request);
    m->result = LoadMovieGraph(m->load, m->fileName);
    return m;
}

// Runs one queued load. It unpacks the request, decodes the source in the job, then has the main
// thread create the graph, or try the file as a movie when decoding fails. At the end it takes
// back the load count and removes a new graph that got no contents.
void AsyncLoadGraphRoutine(ASYNC_LOAD* job)
{
    int offset = 0;
    int size = 0;
    const void* block = GetAsyncParamBlock(job, &offset, &size);
    const char* fileName = GetAsyncParamText(job, &offset);
    if (block == nullptr || size != static_cast<int>(sizeof(GRAPH_LOADREQ))) return;
    GRAPH_LOADREQ req;
    memcpy(&req, block, sizeof(req));
    // The pointer inside the copied request is the caller's string, which may be gone by now. The
    // job carries its own text, and that replaces it.
    req.FileName = fileName;

    LOADED_SOURCE source;
    int ok = LoadSource(&req, fileName, &source) == 0;
    if (!ok) {
        // A movie graph is made where the device lives.
        ASYNC_MOVIE_GRAPH movie = {};
        movie.request.routine = LoadMovieOnMainThread;
        movie.load = &req;
        movie.fileName = fileName;
        RequestMainThread(&movie.request);
        ok = movie.result == 0;
    } else {
        // The size is known once decoded, so that queries answer while the graph still loads.
        GraphData* g = GetGraphRecord(req.Handle);
        // Only a graph without a store takes the size early. One being reloaded keeps the size
        // that matches the pixels it still shows.
        if (g != nullptr && g->Store == nullptr) {
            g->Width = source.image.Width;
            g->Height = source.image.Height;
        }
        ASYNC_GRAPH_FINISH finish = {};
        finish.request.routine = FinishOnMainThread;
        finish.load = &req;
        finish.fileName = fileName;
        finish.source = &source;
        RequestMainThread(&finish.request);
        ok = finish.result == 0;
        // The main thread reads these images in FinishLoad, so they may be released only after the
        // request has come back.
        ReleaseSource(&source);
    }
    // Balances the AddAsyncLoadCount in QueueLoad, on success and failure alike.
    SubAsyncLoadCount(req.Handle);
    // A graph made for this load is useless without pixels, but a reloaded one existed before and
    // stays with the caller.
    if (!ok && !req.ReloadFlag) DeleteHandleOnMainThread(req.Handle);
}

// Packs the request and the file's path into a job for AsyncLoadGraphRoutine. The path is worked
// out now, not when the loader reaches the job. On -1 the caller still owns the graph handle and
// decides whether to delete it.
int QueueLoad(GRAPH_LOADREQ* req)
{
    char full[FULLPATH_MAX];
    if (MakeFullPath(req->FileName, full, sizeof(full), nullptr) != 0) return -1;
    int size = 0;
    // With a null job these calls only add up the size. The writing calls below must add the same
    // items in the same order, and AsyncLoadGraphRoutine must read them in that order too.
    if (AddAsyncParamBlock(nullptr, &size, req, sizeof(*req)) != 0 || AddAsyncParamText(nullptr, &size, full) != 0)
        return -1;
    ASYNC_LOAD* job = AllocAsyncLoad(size);
    if (job == nullptr) return -1;
    job->routine = AsyncLoadGraphRoutine;
    int offset = 0;
    AddAsyncParamBlock(job, &offset, req, sizeof(*req));
    AddAsyncParamText(job, &offset, full);
    if (AddAsyncLoad(job) < 0) { // the slot, or -1
        // The queue did not take the job, so it is still owned here.
        ZR_FREE(job);
        return -1;
    }
    AddAsyncLoadCount(req->Handle, job->index);
    return 0;
}

// ---- Device reset ------------------------------------------------------------------

template <class F>
void ForEachGraph(F f)
{
    // Visits the slots from lowest to highest, both included, and skips empty ones. The table is
    // left alone when it holds no graph. Graphs derived from one store are visited separately, so
    // a function working on stores must expect the same store more than once.
    HandleTable* table = GetHandleTable(HTYPE_GRAPH);
    if (table == nullptr || !table->initialised || table->count == 0) return;
    for (int slot = table->lowest; slot <= table->highest; slot++) {
        HandleHeader* record = table->records[slot];
        if (record != nullptr) f(reinterpret_cast<GraphData*>(record));
    }
}

} // namespace

// ---- Internal --------------------------------------------------------------------------

void InitGraphLoadRequest(GRAPH_LOADREQ* request)
{
    memset(request, 0, sizeof(*request));
    GetImageLoadParams(&request->LoadParams);
    // A snapshot of the current creation settings, so later calls to the setters do not change a
    // request already queued.
    request->Create = GraphCreateParam;
    // The memset left 0 here, which LoadGraphFromRequest would take for an existing handle. Only a
    // negative value asks for a new graph.
    request->Handle = -1;
    request->KeepRestoreSource = GraphKeepRestoreSource;
}

// Common path of the public load calls and of the graphs made from images inside the library.
// Returns the graph's handle or -1. A queued load returns the handle before the pixels are there,
// and a later failure then deletes the graph from the job.
int LoadGraphFromRequest(GRAPH_LOADREQ* req, int async)
{
    if (!IsGraphicsStarted()) return -1;
    if (req->FileName == nullptr && req->FileImage == nullptr && req->Image == nullptr) return -1;
    // Remembered because only a graph made here may be deleted on failure; a handle the caller
    // passed in is left alone.
    const int created = req->Handle < 0;
    if (created) {
        req->Handle = CreateGraphHandle();
        if (req->Handle < 0) return -1;
        req->ReloadFlag = 0;
    }
    // Only file names are queued. Bytes and images are pointers to the caller's memory, which need
    // not outlive this call.
    if (async && req->FileName != nullptr) {
        if (QueueLoad(req) != 0) {
            if (created) DeleteHandle(req->Handle);
            return -1;
        }
        return req->Handle;
    }
    LOADED_SOURCE source;
    if (LoadSource(req, req->FileName, &source) != 0) {
        // The movie attempt needs a name to open, so sources in memory fail at once.
        if (req->FileName != nullptr && LoadMovieGraph(req, req->FileName) == 0) return req->Handle;
        // The failed movie attempt may already have deleted the graph, hence the lookup first.
        if (created && GetGraphRecord(req->Handle) != nullptr) DeleteHandle(req->Handle);
        return -1;
    }
    const int rc = FinishLoad(req, req->FileName, &source, 0);
    ReleaseSource(&source);
    if (rc != 0) {
        // A new graph that failed is gone already (SetupGraph deletes it).
        if (created && GetGraphRecord(req->Handle) != nullptr) DeleteHandle(req->Handle);
        return -1;
    }
    return req->Handle;
}

// Several graphs can share one record, so it is freed with the last reference. Name, file bytes
// and images lie in the same allocation as the record, and one free covers them all.
void ReleaseGraphRestore(GRAPH_RESTORE* restore)
{
    if (restore != nullptr && --restore->RefCount <= 0) ZR_FREE(restore);
}

// Replaces what a graph is restored from. A sourceGraph of 0 or more shares that graph's record;
// otherwise the first given of file name, file bytes and image is copied into one new block. With
// nothing given, the graph simply ends up without a source.
int SetGraphRestoreSource(int graph, const char* fileName, const void* fileImage, int fileImageSize,
                          const void* alphaFileImage, int alphaFileImageSize, const BaseImage* image,
                          const BaseImage* alphaImage, int mirrorFlag, int sourceGraph)
{
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    // The old source goes first, even when keeping sources is switched off, so that new pixels are
    // never restored from an outdated one.
    if (g->Restore != nullptr) {
        ReleaseGraphRestore(g->Restore);
        g->Restore = nullptr;
    }
    if (!GraphKeepRestoreSource) return 0;
    if (sourceGraph >= 0) {
        GraphData* src = GetGraphRecord(sourceGraph);
        if (src == nullptr) return -1;
        g->Restore = src->Restore;
        // Each sharing graph holds its own reference, which ReleaseGraphRestore gives back.
        if (g->Restore != nullptr) g->Restore->RefCount++;
        return 0;
    }
    // Kept in 64 bits so that two sizes near the int limit plus the header cannot wrap before the
    // limit test below.
    uint64_t extra = 0;
    const char* message;
    char full[FULLPATH_MAX];
    if (fileName != nullptr) {
        if (MakeFullPath(fileName, full, sizeof(full), nullptr) != 0) {
            strncpy(full, fileName, sizeof(full) - 1);
            full[sizeof(full) - 1] = 0;
        }
        extra = strlen(full) + 1;
        message = "転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n";
    } else if (fileImage != nullptr) {
        // A negative size would turn into a huge one in the casts that follow.
        if (fileImageSize < 0 || alphaFileImageSize < 0) return -1;
        extra = static_cast<uint64_t>(fileImageSize) + (alphaFileImage != nullptr ? static_cast<uint64_t>(alphaFileImageSize) : 0);
        message = "転送する画像データを保存するメモリ領域の確保に失敗しました\n";
    } else if (image != nullptr) {
        extra = ImageBlockSize(image) + ImageBlockSize(alphaImage);
        message = "転送する基本イメージを保存するメモリ領域の確保に失敗しました\n";
    } else {
        return 0;
    }
    const uint64_t total = sizeof(GRAPH_RESTORE) + extra;
    // Too large a total is handled like a failed allocation, with the same message. Zeroed memory
    // matters: RestoreAllGraphs tells the kind of source by which pointer is not null.
    GRAPH_RESTORE* r = total > 0x7FFFFFFF ? nullptr : static_cast<GRAPH_RESTORE*>(ZR_ALLOC_ZERO(static_cast<size_t>(total)));
    if (r == nullptr) {
        WriteLog(message);
        return -1;
    }
    // The data starts right after the record. The order is the name; or file bytes, then alpha
    // file bytes; or image header and pixels, then the same for alpha.
    uint8_t* at = reinterpret_cast<uint8_t*>(r + 1);
    if (fileName != nullptr) {
        r->FileName = reinterpret_cast<char*>(at);
        memcpy(at, full, static_cast<size_t>(extra));
    } else if (fileImage != nullptr) {
        r->FileImage = at;
        r->FileImageSize = fileImageSize;
        memcpy(at, fileImage, static_cast<size_t>(fileImageSize));
        if (alphaFileImage != nullptr) {
            // With 1000 file bytes and 200 alpha bytes, extra is 1200 and the alpha part starts at
            // offset 1000.
            r->AlphaFileImage = at + fileImageSize;
            r->AlphaFileImageSize = alphaFileImageSize;
            memcpy(r->AlphaFileImage, alphaFileImage, static_cast<size_t>(alphaFileImageSize));
        }
    } else {
        at = CopyImageInto(at, image, &r->Image);
        if (alphaImage != nullptr) CopyImageInto(at, alphaImage, &r->AlphaImage);
    }
    r->MirrorFlag = mirrorFlag;
    r->RefCount = 1;
    // Attached only once filled, so a failure above leaves the graph with no source rather than
    // half of one.
    g->Restore = r;
    return 0;
}

// Decodes each graph's source again and transfers its part of the picture. The last decoded source
// is kept for the next graph, which saves work when neighbours in the table share one: files A, A,
// B, A are decoded three times. A source that fails is logged and its graph skipped, and the
// result is 0 either way.
int RestoreAllGraphs()
{
    WriteLog("グラフィックを復帰します\n");
    GRAPH_LOADREQ req;
    InitGraphLoadRequest(&req);
    LOADED_SOURCE cached;
    memset(&cached, 0, sizeof(cached));
    const GRAPH_RESTORE* cachedFrom = nullptr;
    int cachedValid = 0;

    ForEachGraph([&](GraphData* g) {
        if (g->MovieHandle != -1) return; // the movie step of the reset refills it
        GRAPH_RESTORE* r = g->Restore;
        if (r == nullptr || g->Store == nullptr) return;
        // File names are compared as text, since graphs loaded separately have separate records.
        // File bytes and images are compared by address, so they match only between graphs sharing
        // a record. The mirror flag must agree because the cached pixels are already mirrored.
        const int same = cachedValid && cachedFrom != nullptr && cachedFrom->MirrorFlag == r->MirrorFlag &&
                         ((r->FileName != nullptr && cachedFrom->FileName != nullptr &&
                           strcmp(r->FileName, cachedFrom->FileName) == 0) ||
                          (r->FileImage != nullptr && cachedFrom->FileImage == r->FileImage &&
                           cachedFrom->AlphaFileImage == r->AlphaFileImage) ||
                          (r->Image != nullptr && cachedFrom == r));
        if (!same) {
            if (cachedValid) ReleaseSource(&cached);
            // Cleared before loading, so that after a failure the next graph does not use the
            // released images.
            cachedValid = 0;
            req.FileImage = r->FileImage;
            req.FileImageSize = r->FileImageSize;
            req.AlphaFileImage = r->AlphaFileImage;
            req.AlphaFileImageSize = r->AlphaFileImageSize;
            req.Image = r->Image;
            req.AlphaImage = r->AlphaImage;
            req.MirrorFlag = r->MirrorFlag;
            if (LoadSource(&req, r->FileName, &cached) != 0) {
                char name[LOG_NAME_BYTES];
                if (r->FileName != nullptr)
                    WriteLogF("ファイル:%s がロードできませんでした", LogNameText(r->FileName, name));
                else if (r->FileImage != nullptr)
                    WriteLog("メモリからの画像データのローができませんでした\n");
                // Leaves only this graph's turn; the walk goes on with the next one.
                return;
            }
            cachedValid = 1;
            cachedFrom = r;
        }
        // The part of the source picture this graph shows. A 32 x 32 graph with RestoreX 64 and
        // RestoreY 32 takes (64, 32) to (96, 64) and puts it at its own 0, 0.
        const MEMIMG_RECT rect = {g->RestoreX, g->RestoreY, g->RestoreX + g->Width, g->RestoreY + g->Height};
        const int restoreX = g->RestoreX, restoreY = g->RestoreY;
        TransferImageToGraph(&rect, 0, 0, g->header.handle, &cached.image, cached.hasAlpha ? &cached.alpha : nullptr,
                             GraphCreateParam.UseTransColor, 0);
        g->RestoreX = restoreX; // the transfer records the rectangle it was given
        g->RestoreY = restoreY;
    });
    if (cachedValid) ReleaseSource(&cached);
    WriteLog("グラフィックの復帰が完了しました\n");
    return 0;
}

// Asynchronous loading is off during the restore, so loads made by a user's restore function have
// their pixels in place before it returns. The user's setting comes back afterwards.
int RunGraphRestore()
{
    const int saved = UseASyncLoad;
    UseASyncLoad = 0;
    const int rc = RestoreFunction != nullptr ? RestoreFunction() : RestoreAllGraphs();
    UseASyncLoad = saved;
    return rc;
}

int DeleteSystemGraphs()
{
    // The callback answers 0 for graphs marked SystemGraph and 1 for the others, which is how
    // DeleteAllHandles tells them apart.
    return DeleteAllHandles(HTYPE_GRAPH, [](HandleHeader* record) {
        return reinterpret_cast<GraphData*>(record)->SystemGraph ? 0 : 1;
    });
}

// Before a device reset: every store's textures go (the stores stay).
void ReleaseGraphDeviceObjects()
{
    // Comes first because draws still in the batch may use the textures released below.
    FlushDrawBatch();
    ReleaseDeviceMaskSurfaces();
    ReleaseBlendMapTexture();
    ReleaseShadowMapTextures();
    // Deleting the handles resets them to -1, and FilterShader then makes each shader again when
    // it is next needed.
    ReleaseFilterShaders();
    ForEachGraph([](GraphData* g) {
        GRAPH_STORE* s = g->Store;
        if (s == nullptr || !s->Desc.Hardware) return;
        for (int i = 0; i < s->PieceCount; i++) {
            GRAPH_TEXOBJ* obj = s->Pieces[i].Objects;
            if (obj->Texture != nullptr && GraphicsHardware != nullptr)
                GraphicsHardware->ReleaseTexture(static_cast<HW_TEXTURE*>(obj->Texture));
            // Clearing the object also covers shared stores: the next graph on the same store
            // finds a null texture and releases nothing twice.
            memset(obj, 0, sizeof(*obj));
        }
    });
}

// After the reset: new textures for every store that has none; drawable ones
// are cleared, the rest wait for the restore.
void RecreateGraphDeviceObjects()
{
    ForEachGraph([](GraphData* g) {
        GRAPH_STORE* s = g->Store;
        if (s == nullptr || !s->Desc.Hardware || GraphicsHardware == nullptr) return;
        for (int i = 0; i < s->PieceCount; i++) {
            GRAPH_TEXPIECE& piece = s->Pieces[i];
            // Already made for an earlier graph on the same store. Creating another would lose the
            // first.
            if (piece.Objects->Texture != nullptr) continue;
            const HW_TEXTURE_DESC desc = StorePieceTextureDesc(s, &piece);
            piece.Objects->Texture = GraphicsHardware->CreateTexture(&desc);
        }
    });
    RecreateShadowMapTextures();
}

namespace {

void RestoreRoutineForScreen()
{
    RunGraphRestore();
}

void DeleteSystemGraphsHook()
{
    DeleteSystemGraphs();
}

// After any restore routine: a movie's graph takes its current frame again,
// paused or playing.
void RestoreMovieGraphs()
{
    // Graphs whose movie record no longer exists are skipped. The frame callback is called
    // directly, with the handle packed into the pointer the way LoadMovieGraph does it.
    ForEachGraph([](GraphData* g) {
        if (g->MovieHandle == -1 || g->Store == nullptr) return;
        MovieData* movie = GetMovieRecord(g->MovieHandle);
        if (movie == nullptr) return;
        DropMovieSurfaces(g->MovieHandle);
        TransferMovieFrame(movie, reinterpret_cast<void*>(static_cast<intptr_t>(g->header.handle)));
    });
}

void StartFilterDevicePathHook()
{
    StartFilterDevicePath();
}

} // namespace

int InstallGraphModule()
{
    // Starts from the hooks already set, so members not assigned here keep their routines when the
    // whole table is written back.
    GRAPHICS_HOOKS hooks = *GetGraphicsHooks();
    hooks.ReleaseDeviceObjects = ReleaseGraphDeviceObjects;
    hooks.RecreateDeviceObjects = RecreateGraphDeviceObjects;
    hooks.ReapplyDrawState = ReapplyDrawStateAfterReset;
    hooks.BackgroundColor = GetBackgroundColorValue;
    hooks.DeleteSystemGraphs = DeleteSystemGraphsHook;
    hooks.RebuildMovieSurfaces = RestoreMovieGraphs;
    // The filter path tries to create a shader, which needs a running device, so it starts from
    // this hook and not during installation.
    hooks.DeviceStarted = StartFilterDevicePathHook;
    SetGraphicsHooks(&hooks);
    SetGraphicsRestoreRoutine(RestoreRoutineForScreen);
    if (InstallShadowMapModule() != 0) return -1;
    if (InstallGraphFilterModule() != 0) return -1;
    return SetGraphicsHandleTypeRoutines(HTYPE_GRAPH, sizeof(GraphData), GraphInitRoutine, GraphDeleteRoutine);
}

void UninstallGraphModule()
{
    EndDrawState();
}

// ---- Public --------------------------------------------------------------------------

int LoadImageToGraph(const char* fileName, int flag)
{
    // This formats the name before the null test below, hence the empty text in place of null.
    HandleOriginScope origin("LoadImageToGraph", "%s", fileName != nullptr ? fileName : "");
    if (fileName == nullptr) return -1;
    WaitGraphWindowActive();
    GRAPH_LOADREQ req;
    InitGraphLoadRequest(&req);
    req.FileName = fileName;
    req.IgnoredFlagInverted = !flag;
    // Loads are queued only when asked for on the main thread. On another thread the load finishes
    // before the call returns.
    return LoadGraphFromRequest(&req, UseASyncLoad && IsMainThread());
}

int CreateGraphFromMem(const void* fileImage, int fileImageSize, const void* alphaFileImage, int alphaFileImageSize)
{
    HandleOriginScope origin("CreateGraphFromMem", "%d bytes", fileImageSize);
    if (fileImage == nullptr || fileImageSize <= 0 || (alphaFileImage != nullptr && alphaFileImageSize <= 0)) return -1;
    GRAPH_LOADREQ req;
    InitGraphLoadRequest(&req);
    req.FileImage = fileImage;
    req.FileImageSize = fileImageSize;
    req.AlphaFileImage = alphaFileImage;
    // Without alpha bytes a stray size is dropped, since only the pointer decides whether there is
    // an alpha file.
    req.AlphaFileImageSize = alphaFileImage != nullptr ? alphaFileImageSize : 0;
    return LoadGraphFromRequest(&req, 0);
}

int CreateGraphFromBaseImage(const BaseImage* image, const BaseImage* alphaImage)
{
    if (image == nullptr || image->Pixels == nullptr) return -1;
    GRAPH_LOADREQ req;
    InitGraphLoadRequest(&req);
    // Both images remain the caller's. LoadSource works on copies, and the restore source takes a
    // copy of its own.
    req.Image = image;
    req.AlphaImage = alphaImage;
    return LoadGraphFromRequest(&req, 0);
}

int CreateGraphFromSoftImage(int softImage)
{
    HandleOriginScope origin("CreateGraphFromSoftImage", "%08x", static_cast<unsigned>(softImage));
    return CreateGraphFromBaseImage(GetSoftImageBaseImage(softImage), nullptr);
}

int DeriveGraph(int x, int y, int width, int height, int sourceGraph)
{
    HandleOriginScope origin("DeriveGraph", "%d, %d, %d x %d of %08x", x, y, width, height, static_cast<unsigned>(sourceGraph));
    if (!IsGraphicsStarted()) return -1;
    return DeriveGraphInternal(x, y, width, height, sourceGraph);
}

int QueryGraphSize(int graph, int* width, int* height)
{
    return QueryGraphSizeInternal(graph, width, height);
}

int DeleteGraph(int graph)
{
    // DeleteHandle also serves other handle types, such as movies and shaders. This lookup keeps a
    // handle that is not a graph from being deleted here.
    if (GetGraphRecord(graph) == nullptr) return -1;
    return DeleteHandle(graph);
}

int SetGraphRestoreFunction(int (*function)())
{
    RestoreFunction = function;
    return 0;
}

int SetDrawValidGraphCreateFlag(int flag)
{
    // Takes effect for graphs created afterwards, as requests copy GraphCreateParam when they are
    // set up.
    GraphCreateParam.DrawValid = flag ? 1 : 0;
    return 0;
}

int SetUseTransColorEdgeFix(int flag)
{
    GraphCreateParam.LeftUpColorIsTransColor_Edge = flag ? 1 : 0;
    return 0;
}

int SetTransColor(int r, int g, int b)
{
    // Each channel is limited to 0..255 so that it cannot spill into its neighbour: (300, -5, 16)
    // becomes 255, 0, 16 and is stored as 0xFF0010.
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    GraphCreateParam.TransColor = clamp(r) << 16 | clamp(g) << 8 | clamp(b);
    return 0;
}

int SetMaxGraphTextureSize(int size)
{
    if (size < 0) return -1;
    GraphCreateParam.MaxTextureSize = size;
    return 0;
}

int SetUseASyncLoadFlag(int flag)
{
    UseASyncLoad = flag ? 1 : 0;
    return 0;
}

int GetUseASyncLoadFlag()
{
    return UseASyncLoad;
}

} // namespace Zorvik
