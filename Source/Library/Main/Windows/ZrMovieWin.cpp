// ZrMovieWin: movies the library's own decoder does not read, rendered by a
// DirectShow filter graph into the library's own video renderer filter. The
// filter and its input pin are built here on a small COM base of our own:
// the pin takes video in the RGB and YUV layouts of the table below, the
// filter hands each sample's frame, converted to RGB, to the movie at the
// sample's presentation time and passes seeking to the filter upstream.
//
// Depends on ole32 (through PlatformLibs), the DirectShow headers and GUIDs
// (strmiids), ZrFile (the temporary copy of a file the graph cannot open
// itself), ZrMovie, ZrLog. Limits: one video stream; frames of at most
// 8192 x 8192.
#include "../ZrMovie.h"
#include "../ZrMoviePlatform.h"

#include "../ZrBaseImage.h"
#include "../ZrFile.h"
#include "../ZrLog.h"
#include "../ZrMemory.h"
#include "ZrTextWin.h" // library names to UTF-16
#include "ZrDirectShowBase.h"
#include "ZrPlatformLibs.h"

#include <Zorvik.h>

#include <dshow.h>

#include <string.h>

#include <new>

namespace Zorvik {

namespace {

// The order carries meaning: kinds up to PIXEL_RGB32 are copied as they come, and kinds from
// PIXEL_YV12 on go through ConvertYuvSample first. TakeConnection and Render compare with < and
// >=, so a new layout has to be placed on the right side of that border.
enum {
    PIXEL_RGB24 = 0,
    PIXEL_RGB32 = 1,
    PIXEL_YV12 = 2,
    PIXEL_NV12 = 3,
    PIXEL_YUY2 = 4,
    PIXEL_UYVY = 5,
    PIXEL_YVYU = 6,
    PIXEL_NV11 = 7,
    // Bounds the size arithmetic as well as the picture: 8192 * 8192 * 4 is 268435456 bytes, which
    // still fits a 32-bit int or size_t.
    MAX_FRAME_SIDE = 8192,
    COPY_PIECE = 0x100000
};

// NV11 is not among the names the headers give.
const GUID SUBTYPE_NV11 = {0x3131564E, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Gives -1 for a subtype outside the table, which Accepts turns into a refusal of the connection.
int PixelKindOf(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_RGB24) return PIXEL_RGB24;
    if (subtype == MEDIASUBTYPE_RGB32) return PIXEL_RGB32;
    if (subtype == MEDIASUBTYPE_YV12) return PIXEL_YV12;
    if (subtype == MEDIASUBTYPE_NV12) return PIXEL_NV12;
    if (subtype == MEDIASUBTYPE_YUY2) return PIXEL_YUY2;
    if (subtype == MEDIASUBTYPE_UYVY) return PIXEL_UYVY;
    if (subtype == MEDIASUBTYPE_YVYU) return PIXEL_YVYU;
    if (subtype == SUBTYPE_NV11) return PIXEL_NV11;
    return -1;
}

// ---- YUV to RGB, full range, 15-bit fixed point -------------------------------

inline uint32_t YuvPixel(int y, int u, int v)
{
    // Strong colours leave the byte range: y 255 with v 255 gives a red of 433 before the clamp
    // and 255 after it.
    auto clamp = [](int c) { return c < 0 ? 0 : c > 255 ? 255 : c; };
    // The factors are scaled by 32768, so 45940 stands for about 1.402 and the shift by 15 removes
    // the scale. The largest sums stay near 16 million, well inside an int. With u and v at 128
    // the colour terms vanish: y 128 gives 0xFF808080.
    const int yy = y * 32768;
    const int r = clamp((yy + 45940 * (v - 128)) >> 15);
    const int g = clamp((yy - 11272 * (u - 128) - 23396 * (v - 128)) >> 15);
    const int b = clamp((yy + 58064 * (u - 128)) >> 15);
    return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Converts one sample of a YUV layout into 32-bit rows (pitch width * 4).
void ConvertYuvSample(int kind, const BYTE* data, int width, int height, uint32_t* out)
{
    // Packed layouts spend two bytes on a pixel, planar ones a single luma byte. Rows are taken to
    // follow each other without padding, the same assumption SampleBytesNeeded makes.
    const int lumaPitch = kind == PIXEL_YUY2 || kind == PIXEL_UYVY || kind == PIXEL_YVYU ? width * 2 : width;
    for (int y = 0; y < height; ++y) {
        uint32_t* row = out + static_cast<size_t>(y) * width;
        const BYTE* luma = data + static_cast<size_t>(y) * lumaPitch;
        for (int x = 0; x < width; ++x) {
            int Y, U, V;
            switch (kind) {
            case PIXEL_YV12: { // Y plane, then V and U planes of half width and height
                // For a 4 x 4 frame V starts at byte 16 and U at byte 20. The pixel x 3, y 2 reads
                // Y from byte 11; its c is 1 * 2 + 1 = 3, so V comes from byte 19 and U from byte
                // 23.
                const BYTE* vPlane = data + static_cast<size_t>(width) * height;
                const BYTE* uPlane = vPlane + static_cast<size_t>(width / 2) * (height / 2);
                const size_t c = static_cast<size_t>(y / 2) * (width / 2) + x / 2;
                Y = luma[x], U = uPlane[c], V = vPlane[c];
                break;
            }
            case PIXEL_NV12: { // Y plane, then interleaved U, V of half width and height
                // One chroma row serves two picture rows and is as long as a luma row. In a 4 x 4
                // frame the pixel x 3, y 2 uses the chroma row at byte 20, with U at byte 22 and V
                // at byte 23.
                const BYTE* uv = data + static_cast<size_t>(width) * height + static_cast<size_t>(y / 2) * width;
                Y = luma[x], U = uv[(x / 2) * 2], V = uv[(x / 2) * 2 + 1];
                break;
            }
            case PIXEL_NV11: { // Y plane, then interleaved U, V of quarter width, full height
                // Four neighbouring pixels share a U, V pair, so a chroma row takes half the bytes
                // of a luma row. In an 8 x 2 frame the pixel x 5, y 1 uses the chroma row at byte
                // 20, with U at byte 22 and V at byte 23.
                const BYTE* uv = data + static_cast<size_t>(width) * height + static_cast<size_t>(y) * (width / 2);
                Y = luma[x], U = uv[(x / 4) * 2], V = uv[(x / 4) * 2 + 1];
                break;
            }
            default: { // packed pairs of pixels in four bytes
                // Both pixels of a pair share U and V and differ in Y alone, picked by x & 1. For
                // x 3 in YUY2 the pair starts at byte 4 of the row: Y is byte 6, U byte 5 and V
                // byte 7.
                const BYTE* pair = luma + (x / 2) * 4;
                if (kind == PIXEL_YUY2) Y = pair[(x & 1) * 2], U = pair[1], V = pair[3];
                else if (kind == PIXEL_UYVY) Y = pair[1 + (x & 1) * 2], U = pair[0], V = pair[2];
                else Y = pair[(x & 1) * 2], V = pair[1], U = pair[3]; // YVYU
                break;
            }
            }
            row[x] = YuvPixel(Y, U, V);
        }
    }
}

// The least a sample must hold before Render reads from it. The pitch counts for the RGB kinds
// alone, since YUV samples are measured in their own layout and not as converted. A 640 x 480 NV12
// frame needs 307200 + 2 * 76800 = 460800 bytes.
size_t SampleBytesNeeded(int kind, int width, int height, int pitch)
{
    const size_t pixels = static_cast<size_t>(width) * height;
    switch (kind) {
    case PIXEL_RGB24:
    case PIXEL_RGB32: return static_cast<size_t>(pitch) * height;
    case PIXEL_YV12:
    case PIXEL_NV12: return pixels + 2 * (static_cast<size_t>(width / 2) * (height / 2));
    case PIXEL_NV11: return pixels + static_cast<size_t>(width / 2) * height;
    default: return pixels * 2;
    }
}

// ---- The renderer pin ------------------------------------------------------------

// Reference counting shared by the filter and its pin: the pin lives and dies
// with its filter.
class RendererFilter;

// The pin is a member of its filter and has no count of its own. The filter pointer is not counted
// either, as a counted one would make the filter keep itself alive.
class RendererPin : public IPin, public IMemInputPin {
public:
    explicit RendererPin(RendererFilter* filter) : filter_(filter) {}

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID id, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; } // an input pin
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override
    {
        if (direction == nullptr) return E_POINTER;
        *direction = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR* id) override;
    // A refusal is S_FALSE, which is still a success code to FAILED(), so callers have to compare
    // with S_OK.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override { return Accepts(type) ? S_OK : S_FALSE; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    // Whatever allocator the upstream pin chose will do, because Render copies the picture out
    // before it returns and keeps no sample.
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    // S_OK announces that Receive may block, and it does: WaitUntilDue holds the caller until the
    // sample's time, for as long as a pause lasts.
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

    static int Accepts(const AM_MEDIA_TYPE* type);
    // Borrowed: no reference is added, so the pointer is good only while the connection stands.
    IPin* Upstream() const { return connected_; }

private:
    RendererFilter* filter_;
    // Holds a counted reference from ReceiveConnection until Disconnect or the filter's
    // destructor. Null means not connected.
    IPin* connected_ = nullptr;
    // The pin's own copy of the agreed type, format block included, so it is released with
    // FreeMediaType rather than just overwritten.
    AM_MEDIA_TYPE type_ = {};
    friend class RendererFilter;
};

// ---- The renderer filter ----------------------------------------------------------

class RendererFilter : public OnePinFilter, public IMediaSeeking {
public:
    RendererFilter() : OnePinFilter(L"In"), pin_(this)
    {
        // The event is manual-reset and starts unsignalled. WaitUntilDue resets it itself, under
        // the lock, each time it looks at the state.
        InitializeCriticalSection(&lock_);
        wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~RendererFilter() override
    {
        // Runs once the last reference to filter or pin is gone. The connection may still be
        // standing then, so what ReceiveConnection took is given back here.
        FreeMediaType(&pin_.type_);
        if (pin_.connected_ != nullptr) pin_.connected_->Release();
        if (clock_ != nullptr) clock_->Release();
        ZR_FREE(frame_);
        ZR_FREE(converted_);
        CloseHandle(wake_);
        DeleteCriticalSection(&lock_);
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID id, void** out) override
    {
        if (out == nullptr) return E_POINTER;
        // Seeking is offered only while connected, since without an upstream pin Pass would have
        // nobody to forward the calls to.
        if (id == IID_IMediaSeeking && pin_.connected_ != nullptr) {
            *out = static_cast<IMediaSeeking*>(this);
            AddRef();
            return S_OK;
        }
        return QueryFilterInterface(id, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return OnePinFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return OnePinFilter::Release(); }

    // IMediaFilter
    STDMETHODIMP Stop() override { return ChangeState(State_Stopped, 0); }
    STDMETHODIMP Pause() override { return ChangeState(State_Paused, 0); }
    STDMETHODIMP Run(REFERENCE_TIME start) override { return ChangeState(State_Running, start); }
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override
    {
        EnterCriticalSection(&lock_);
        // The new clock is counted before the old one is released, so setting the same clock again
        // cannot drop its last reference in between. A null clock is allowed and makes samples
        // show without waiting.
        if (clock != nullptr) clock->AddRef();
        if (clock_ != nullptr) clock_->Release();
        clock_ = clock;
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override
    {
        if (clock == nullptr) return E_POINTER;
        *clock = clock_;
        if (clock_ != nullptr) clock_->AddRef();
        return S_OK;
    }

    // IMediaSeeking: passed to the filter upstream.
    STDMETHODIMP GetCapabilities(DWORD* c) override { return Pass([&](IMediaSeeking* s) { return s->GetCapabilities(c); }); }
    STDMETHODIMP CheckCapabilities(DWORD* c) override { return Pass([&](IMediaSeeking* s) { return s->CheckCapabilities(c); }); }
    STDMETHODIMP IsFormatSupported(const GUID* f) override { return Pass([&](IMediaSeeking* s) { return s->IsFormatSupported(f); }); }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override { return Pass([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); }); }
    STDMETHODIMP GetTimeFormat(GUID* f) override { return Pass([&](IMediaSeeking* s) { return s->GetTimeFormat(f); }); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return Pass([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); }); }
    STDMETHODIMP SetTimeFormat(const GUID* f) override { return Pass([&](IMediaSeeking* s) { return s->SetTimeFormat(f); }); }
    STDMETHODIMP GetDuration(LONGLONG* d) override { return Pass([&](IMediaSeeking* s) { return s->GetDuration(d); }); }
    STDMETHODIMP GetStopPosition(LONGLONG* p) override { return Pass([&](IMediaSeeking* s) { return s->GetStopPosition(p); }); }
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override { return Pass([&](IMediaSeeking* s) { return s->GetCurrentPosition(p); }); }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG v, const GUID* sf) override
    {
        return Pass([&](IMediaSeeking* s) { return s->ConvertTimeFormat(t, tf, v, sf); });
    }
    STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* st, DWORD sf) override
    {
        return Pass([&](IMediaSeeking* s) { return s->SetPositions(c, cf, st, sf); });
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* st) override { return Pass([&](IMediaSeeking* s) { return s->GetPositions(c, st); }); }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override { return Pass([&](IMediaSeeking* s) { return s->GetAvailable(e, l); }); }
    STDMETHODIMP SetRate(double r) override { return Pass([&](IMediaSeeking* s) { return s->SetRate(r); }); }
    STDMETHODIMP GetRate(double* r) override { return Pass([&](IMediaSeeking* s) { return s->GetRate(r); }); }
    STDMETHODIMP GetPreroll(LONGLONG* p) override { return Pass([&](IMediaSeeking* s) { return s->GetPreroll(p); }); }

    // ---- Used by the pin --------------------------------------------------
    HRESULT TakeConnection(const AM_MEDIA_TYPE* type);
    HRESULT Render(IMediaSample* sample);
    void NoteEndOfStream();
    // Called with 1 when a flush begins and 0 when it ends. Clearing cued_ lets the first sample
    // after a seek in pause become the new still picture. The event is set after the flag, so a
    // thread held in WaitUntilDue wakes, sees the flush and drops its sample.
    void SetFlushing(int flushing)
    {
        EnterCriticalSection(&lock_);
        flushing_ = flushing;
        cued_ = 0;
        if (flushing) endOfStream_ = 0;
        LeaveCriticalSection(&lock_);
        SetEvent(wake_);
    }
    // Samples after a new segment or a stop are of the new position; the
    // framework may still hand over an old one once the flush has begun.
    void BeginSegment()
    {
        EnterCriticalSection(&lock_);
        NewSegmentLocked();
        cued_ = 0; // paused, its first sample is the still picture
        LeaveCriticalSection(&lock_);
    }
    // The segment (counted at each new segment and stop) and the frames
    // rendered in it: a seek is followed by one of each.
    void Segment(unsigned* segment, unsigned* frames)
    {
        EnterCriticalSection(&lock_);
        *segment = segment_;
        *frames = segmentFrames_;
        LeaveCriticalSection(&lock_);
    }

    // ---- Used by the movie ----------------------------------------------------
    // Copies the newest frame into out (pitch * height bytes); 1 when there was one.
    int TakeFrame(void* out);
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Pitch() const { return pitch_; }
    int Kind() const { return kind_; }
    // The end counts only after the last frame was fetched with TakeFrame. GraphPosition relies on
    // this to keep the movie going until that picture has been collected.
    int Finished()
    {
        EnterCriticalSection(&lock_);
        const int finished = endOfStream_ && !newFrame_;
        LeaveCriticalSection(&lock_);
        return finished;
    }
    RendererPin* Pin() { return &pin_; }

private:
    // Asks the upstream pin for its seeking interface anew on each call and releases it
    // afterwards, so no reference outlives a disconnect. Not connected and not seekable both come
    // back as E_NOTIMPL.
    template <class F> HRESULT Pass(F call)
    {
        IPin* upstream = pin_.Upstream();
        if (upstream == nullptr) return E_NOTIMPL;
        IMediaSeeking* seeking = nullptr;
        if (FAILED(upstream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) return E_NOTIMPL;
        const HRESULT hr = call(seeking);
        seeking->Release();
        return hr;
    }
    HRESULT ChangeState(FILTER_STATE state, REFERENCE_TIME start)
    {
        EnterCriticalSection(&lock_);
        state_ = state;
        // The clock time at which stream time zero falls; WaitUntilDue adds it to a sample's
        // start. It changes only on a run, so after a pause the new run brings the shifted base.
        if (state == State_Running) runStart_ = start;
        // Counting a stop as a new segment makes Render drop a sample it was still holding, even
        // if the graph is started again before that thread looks.
        if (state == State_Stopped) {
            cued_ = 0;
            NewSegmentLocked();
        }
        LeaveCriticalSection(&lock_);
        SetEvent(wake_); // a held sample is let go, or shown
        return S_OK;
    }
    // Holds the streaming thread until the sample is due, the graph stops or
    // a flush begins. 1 when the sample is to be shown.
    int WaitUntilDue(REFERENCE_TIME sampleStart, int timed);

    IPin* OnlyPin() override { return &pin_; }
    // A stop or a new segment begins the stream anew: its end is still to come.
    void NewSegmentLocked()
    {
        ++segment_;
        segmentFrames_ = 0;
        endOfStream_ = 0;
    }

    RendererPin pin_;
    // Guards the fields below, which are used by the thread delivering samples, by the graph's
    // state calls and by the movie. It is never held during a wait, or a stop could not get in to
    // end that wait.
    CRITICAL_SECTION lock_;
    // Signalled after a change of state or flushing, to cut short the wait in WaitUntilDue.
    HANDLE wake_;
    REFERENCE_TIME runStart_ = 0;
    IReferenceClock* clock_ = nullptr;
    int flushing_ = 0;
    int endOfStream_ = 0;
    int kind_ = -1;
    // pitch_ is that of the stored frame, not of a YUV sample. bottomUp_ describes the incoming
    // rows, as frame_ itself is kept top row first.
    int width_ = 0, height_ = 0, pitch_ = 0, bottomUp_ = 0;
    BYTE* frame_ = nullptr;         // the newest frame, top row first
    uint32_t* converted_ = nullptr; // YUV samples converted to 32 bits
    // Set by Render and cleared by TakeFrame. Two frames rendered between two fetches leave only
    // the later one to be seen.
    int newFrame_ = 0;
    int cued_ = 0; // the still picture of a pause was shown
    unsigned segment_ = 0, segmentFrames_ = 0;
};

// ---- Pin methods ------------------------------------------------------------------------

STDMETHODIMP RendererPin::QueryInterface(REFIID id, void** out)
{
    if (out == nullptr) return E_POINTER;
    // Both interfaces derive from IUnknown, so one has to be picked for it. Going through IPin
    // each time keeps the pointer the same, and COM compares objects by that pointer.
    if (id == IID_IUnknown || id == IID_IPin) *out = static_cast<IPin*>(this);
    else if (id == IID_IMemInputPin) *out = static_cast<IMemInputPin*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) RendererPin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) RendererPin::Release() { return filter_->Release(); }

// The one test for a usable type, shared by QueryAccept and ReceiveConnection. The block's kind,
// pointer and size are checked before the header is read from it, and TakeConnection relies on
// that having been done. A negative height, meaning top-down rows, is measured by its absolute
// value.
int RendererPin::Accepts(const AM_MEDIA_TYPE* type)
{
    if (type == nullptr || type->majortype != MEDIATYPE_Video || type->formattype != FORMAT_VideoInfo ||
        type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return 0;
    const VIDEOINFOHEADER* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const LONG width = info->bmiHeader.biWidth;
    const LONG height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    return PixelKindOf(type->subtype) >= 0 && width > 0 && height > 0 && width <= MAX_FRAME_SIDE &&
           height <= MAX_FRAME_SIDE;
}

STDMETHODIMP RendererPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!Accepts(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    // The filter goes first because its buffers may fail to allocate. In that case the pin has
    // stored nothing yet and remains unconnected.
    const HRESULT hr = filter_->TakeConnection(type);
    if (FAILED(hr)) return hr;
    FreeMediaType(&type_);
    CopyMediaType(&type_, type);
    connected_ = connector;
    connected_->AddRef();
    return S_OK;
}

STDMETHODIMP RendererPin::Disconnect()
{
    // Disconnecting twice is harmless and answers S_FALSE. The filter keeps its frame buffers
    // until the next connection replaces them or it is destroyed.
    if (connected_ == nullptr) return S_FALSE;
    connected_->Release();
    connected_ = nullptr;
    FreeMediaType(&type_);
    return S_OK;
}

STDMETHODIMP RendererPin::ConnectedTo(IPin** pin) { return GetConnectedPin(connected_, pin); }

STDMETHODIMP RendererPin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
    if (type == nullptr) return E_POINTER;
    if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
    return CopyMediaType(type, &type_);
}

STDMETHODIMP RendererPin::QueryPinInfo(PIN_INFO* info) { return GetPinInfo(filter_, PINDIR_INPUT, L"In", info); }

STDMETHODIMP RendererPin::QueryId(LPWSTR* id) { return GetPinId(L"In", id); }

STDMETHODIMP RendererPin::EnumMediaTypes(IEnumMediaTypes** out)
{
    // The pin hands no type of its own to the enumerator. Whether a type will do is decided by
    // Accepts when a connection is offered.
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) MediaTypeEnum(nullptr);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP RendererPin::EndOfStream()
{
    filter_->NoteEndOfStream();
    return S_OK;
}

STDMETHODIMP RendererPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double)
{
    filter_->BeginSegment();
    return S_OK;
}

STDMETHODIMP RendererPin::BeginFlush()
{
    filter_->SetFlushing(1);
    return S_OK;
}

STDMETHODIMP RendererPin::EndFlush()
{
    filter_->SetFlushing(0);
    return S_OK;
}

STDMETHODIMP RendererPin::Receive(IMediaSample* sample)
{
    if (sample == nullptr) return E_POINTER;
    return filter_->Render(sample);
}

STDMETHODIMP RendererPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed)
{
    long done = 0;
    HRESULT hr = S_OK;
    for (; done < count && hr == S_OK; ++done) hr = Receive(samples[done]);
    if (processed != nullptr) *processed = done;
    return hr;
}

// ---- Filter methods ---------------------------------------------------------------------

HRESULT RendererFilter::TakeConnection(const AM_MEDIA_TYPE* type)
{
    // The format block is read without checks here, so the type must have passed Accepts.
    const VIDEOINFOHEADER* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const int kind = PixelKindOf(type->subtype);
    const int width = info->bmiHeader.biWidth;
    const int height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    // RGB24 rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and get a pitch of
    // 16. The other kinds are stored in 32 bits, YUV after its conversion, so 5 pixels take 20.
    const int pitch = kind == PIXEL_RGB24 ? (width * 3 + 3) & ~3 : width * 4;
    BYTE* frame = static_cast<BYTE*>(ZR_ALLOC_ZERO(static_cast<size_t>(pitch) * height));
    uint32_t* converted = nullptr;
    if (kind >= PIXEL_YV12) converted = static_cast<uint32_t*>(ZR_ALLOC(static_cast<size_t>(width) * height * 4));
    // Both buffers are obtained before anything is replaced. If either is missing both are given
    // back, and the filter keeps its former frame and sizes.
    if (frame == nullptr || (kind >= PIXEL_YV12 && converted == nullptr)) {
        ZR_FREE(frame);
        ZR_FREE(converted);
        return E_OUTOFMEMORY;
    }
    // Buffers and sizes change together under the lock, so Render and TakeFrame cannot meet a new
    // size with an old buffer.
    EnterCriticalSection(&lock_);
    ZR_FREE(frame_);
    ZR_FREE(converted_);
    frame_ = frame;
    converted_ = converted;
    kind_ = kind;
    width_ = width;
    height_ = height;
    pitch_ = pitch;
    // RGB rows are bottom-up unless the height is negative; YUV rows are top-down.
    bottomUp_ = kind <= PIXEL_RGB32 && info->bmiHeader.biHeight > 0;
    LeaveCriticalSection(&lock_);
    return S_OK;
}

int RendererFilter::WaitUntilDue(REFERENCE_TIME sampleStart, int timed)
{
    for (;;) {
        // State, flush flag and time are read afresh on each round, because all of them can change
        // while the thread sleeps.
        EnterCriticalSection(&lock_);
        const FILTER_STATE state = state_;
        const int flushing = flushing_;
        IReferenceClock* clock = clock_;
        REFERENCE_TIME now = 0;
        const int haveTime = timed && clock != nullptr && SUCCEEDED(clock->GetTime(&now));
        // Reference times count 100 ns units. With a run start of 100000000 and a sample start of
        // 400000 the sample is due at 100400000.
        const REFERENCE_TIME due = runStart_ + sampleStart;
        // The reset is done under the lock and the setters signal after leaving it. A change made
        // after this look therefore leaves the event set, and the wait below returns at once.
        ResetEvent(wake_);
        LeaveCriticalSection(&lock_);
        if (flushing || state == State_Stopped) return 0;
        // Paused: the first sample is shown at once (the still picture), later ones wait.
        if (state == State_Paused) {
            WaitForSingleObject(wake_, 10);
            continue;
        }
        // A sample without a time, or a graph without a clock, is shown as soon as the graph runs.
        // A late sample is shown too, not skipped.
        if (!haveTime || now >= due) return 1;
        // Dividing by 10000 turns 100 ns units into milliseconds: 250000 units are 25 ms, cut to
        // 10 so that the clock is read again soon. The lower bound of 1 keeps a remainder under a
        // millisecond from becoming a busy loop.
        const REFERENCE_TIME wait = (due - now) / 10000;
        WaitForSingleObject(wake_, static_cast<DWORD>(wait > 10 ? 10 : wait < 1 ? 1 : wait));
    }
}

HRESULT RendererFilter::Render(IMediaSample* sample)
{
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return E_POINTER;
    const long length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    // Samples need not carry times. Without one, start stays 0 and is not used for waiting.
    const int timed = SUCCEEDED(sample->GetTime(&start, &stop));

    EnterCriticalSection(&lock_);
    // Paused, only the first sample since the stop or the last seek is shown
    // (the still picture); the ones after it wait for the run.
    if (flushing_) {
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    // The still picture skips the wait altogether, because in pause WaitUntilDue would hold it
    // until the run. OpenGraph depends on this to get a first frame from a paused graph.
    const int firstWhilePaused = state_ == State_Paused && !cued_ && frame_ != nullptr;
    if (firstWhilePaused) cued_ = 1;
    // Noted before the wait and compared after it. A flush can begin and end while the thread
    // sleeps, and then the flag alone shows nothing; a segment that went from 3 to 4 still gives
    // the old sample away.
    const unsigned segment = segment_;
    LeaveCriticalSection(&lock_);
    if (!firstWhilePaused && !WaitUntilDue(start, timed)) return S_OK;

    // The lock stays held through conversion and copy, so TakeFrame cannot fetch a half-written
    // frame and TakeConnection cannot free the buffers in use. A sample shorter than its layout
    // needs is dropped and the previous frame stays.
    EnterCriticalSection(&lock_);
    // A sample from before a flush or stop that began meanwhile is not shown.
    if (segment == segment_ && frame_ != nullptr && length >= 0 &&
        static_cast<size_t>(length) >= SampleBytesNeeded(kind_, width_, height_, pitch_)) {
        const BYTE* rows = data;
        int sourcePitch = pitch_;
        if (kind_ >= PIXEL_YV12) {
            ConvertYuvSample(kind_, data, width_, height_, converted_);
            rows = reinterpret_cast<const BYTE*>(converted_);
            sourcePitch = width_ * 4;
        }
        // Rows are turned while copying: of 480 bottom-up rows, row 0 of the frame comes from row
        // 479 of the sample. Source and target rows have the same length here, as converted rows
        // are width * 4 like the stored pitch.
        for (int y = 0; y < height_; ++y) {
            const int from = bottomUp_ ? height_ - 1 - y : y;
            memcpy(frame_ + static_cast<size_t>(y) * pitch_, rows + static_cast<size_t>(from) * sourcePitch,
                   static_cast<size_t>(pitch_));
        }
        newFrame_ = 1;
        ++segmentFrames_;
    }
    LeaveCriticalSection(&lock_);
    return S_OK;
}

void RendererFilter::NoteEndOfStream()
{
    EnterCriticalSection(&lock_);
    endOfStream_ = 1;
    IFilterGraph* graph = Graph();
    // The lock is left before the graph is told, so the notification cannot block other threads
    // that need the filter.
    LeaveCriticalSection(&lock_);
    IMediaEventSink* sink = nullptr;
    if (graph != nullptr && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
        sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
        sink->Release();
    }
}

int RendererFilter::TakeFrame(void* out)
{
    EnterCriticalSection(&lock_);
    // The caller's buffer must hold Pitch() * Height() bytes, the size OpenGraph allocates.
    // Without a new frame it is left as it was.
    const int had = newFrame_;
    if (had && frame_ != nullptr) memcpy(out, frame_, static_cast<size_t>(pitch_) * height_);
    newFrame_ = 0;
    LeaveCriticalSection(&lock_);
    return had;
}

// ---- The movie's objects ------------------------------------------------------------------

struct GRAPH_OBJECTS {
    // Written by SetGraphPosition and compared in WaitForGraphPositionFrame to tell frames of the
    // new position from older ones.
    unsigned seekSegment; // the renderer's segment before the last seek
    IGraphBuilder* builder;
    IMediaControl* control;
    IMediaSeeking* seeking;
    IBasicAudio* audio;
    RendererFilter* renderer;
    void* frameBuffer; // the copy the graph transfers from
    char tempFile[FILEPATH_MAX];
};

// Takes a partly filled struct, so OpenGraph can call it at whatever step it fails. The graph is
// stopped first, which frees a thread held in the renderer. The temporary file is deleted after
// the graph is released, since Windows may refuse to delete a file that is still open.
void ReleaseObjects(GRAPH_OBJECTS* objects)
{
    if (objects->control != nullptr) {
        objects->control->Stop();
        objects->control->Release();
    }
    if (objects->seeking != nullptr) objects->seeking->Release();
    if (objects->audio != nullptr) objects->audio->Release();
    if (objects->builder != nullptr) objects->builder->Release();
    if (objects->renderer != nullptr) objects->renderer->Release();
    ZR_FREE(objects->frameBuffer);
    if (objects->tempFile[0] != '\0') DeleteFileByPath(objects->tempFile);
    ZR_FREE(objects);
}

// Returns -1 when the name cannot be converted to UTF-16 within size characters. OpenGraph then
// treats the name as one the graph could not open.
int ToWideName(const char* name, WCHAR* out, int size)
{
    if (LibraryToWide(name, out, size) < 0) return -1;
    for (WCHAR* p = out; *p != 0; ++p)
        if (*p == L'/') *p = L'\\';
    return 0;
}

// A file the graph cannot open itself (inside an archive, say) is copied to
// a temporary file through the file layer, one piece at a time.
int CopyToTempFile(const char* fileName, char* tempName)
{
    FileStream stream;
    if (OpenFileToStream(&stream, fileName, 0, 0) == -1) return -1;
    HANDLE out = static_cast<HANDLE>(CreateTempFile(tempName));
    int ok = out != nullptr && out != INVALID_HANDLE_VALUE;
    void* piece = ok ? ZR_ALLOC(COPY_PIECE) : nullptr;
    ok = ok && piece != nullptr;
    while (ok) {
        const size_t got = stream.Funcs.Read(piece, 1, COPY_PIECE, stream.State);
        // A read of zero bytes ends the copy as a success. A write that fails or stores fewer
        // bytes than were read ends it as a failure, and the partial file is deleted.
        if (got == 0) break;
        DWORD written = 0;
        ok = WriteFile(out, piece, static_cast<DWORD>(got), &written, nullptr) && written == got;
    }
    ZR_FREE(piece);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) CloseHandle(out);
    CloseFileStream(&stream);
    // Relies on tempName being an empty string when no file was created; OpenGraph passes a zeroed
    // field for that reason.
    if (!ok && tempName[0] != '\0') DeleteFileByPath(tempName);
    return ok ? 0 : -1;
}

// On failure the pointer is set to null, so that ReleaseObjects skips it, and the given text is
// logged. The result is 0 on success, which lets OpenGraph chain the calls with || and stop at the
// first failure.
template <class T> int Query(IUnknown* from, REFIID id, T** out, const char* failure)
{
    if (SUCCEEDED(from->QueryInterface(id, reinterpret_cast<void**>(out)))) return 0;
    *out = nullptr;
    WriteLog(failure);
    return -1;
}

// Points the movie's image at the frame buffer without copying, so the image is good only until
// the graph is closed. Converted YUV frames are described as XRGB; only RGB32 can be given an
// alpha channel, and only when the movie asks for it.
void DescribeFrame(MovieData* movie, GRAPH_OBJECTS* objects)
{
    RendererFilter* r = objects->renderer;
    BaseImage& image = movie->FrameImage;
    memset(&image, 0, sizeof(image));
    if (r->Kind() == PIXEL_RGB24) MakeRGB8Format(&image.Format);
    else if (r->Kind() == PIXEL_RGB32 && movie->UseAlpha) MakeARGB8Format(&image.Format);
    else MakeXRGB8Format(&image.Format);
    image.Width = r->Width();
    image.Height = r->Height();
    image.Pitch = r->Pitch();
    image.Pixels = objects->frameBuffer;
}

int OpenGraph(MovieData* movie, const char* fileName)
{
    if (PlatformLibs.CoCreateInstance == nullptr) return -1;
    // Zeroed memory is what allows ReleaseObjects after a failure at a later step: pointers not
    // yet filled are null and the temporary name is empty.
    GRAPH_OBJECTS* objects = static_cast<GRAPH_OBJECTS*>(ZR_ALLOC_ZERO(sizeof(GRAPH_OBJECTS)));
    if (objects == nullptr) return -1;
    if (FAILED(PlatformLibs.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                             reinterpret_cast<void**>(&objects->builder)))) {
        objects->builder = nullptr;
        WriteLog("CLSID_FilterGraph の作成に失敗しました\n");
        ReleaseObjects(objects);
        return -1;
    }
    objects->renderer = new (std::nothrow) RendererFilter;
    if (objects->renderer == nullptr || FAILED(objects->builder->AddFilter(objects->renderer, L"MovieRenderer"))) {
        WriteLog("Could not add renderer filter to graph!\n");
        ReleaseObjects(objects);
        return -1;
    }
    if (Query(objects->builder, IID_IBasicAudio, &objects->audio, "BasicAudio インターフェースの取得に失敗しました\n") ||
        Query(objects->builder, IID_IMediaControl, &objects->control,
              "IID_IMediaControlインターフェイスの取得に失敗しました\n") ||
        Query(objects->builder, IID_IMediaSeeking, &objects->seeking,
              "IID_IMediaSeekingインターフェイスの取得に失敗しました\n")) {
        ReleaseObjects(objects);
        return -1;
    }
    WCHAR wide[MAX_PATH + 1];
    // The graph tries the name itself first, which spares the copy for ordinary files. The
    // temporary copy is made only when that fails.
    HRESULT rendered = ToWideName(fileName, wide, MAX_PATH + 1) == 0 ? objects->builder->RenderFile(wide, nullptr)
                                                                     : E_FAIL;
    if (FAILED(rendered) && CopyToTempFile(fileName, objects->tempFile) == 0 &&
        ToWideName(objects->tempFile, wide, MAX_PATH + 1) == 0)
        rendered = objects->builder->RenderFile(wide, nullptr);
    // Rendering can succeed without a picture reaching the library's filter, as with a file that
    // has sound alone. An unconnected pin is therefore treated like a file that did not open.
    if (FAILED(rendered) || objects->renderer->Pin()->Upstream() == nullptr) {
        char name[LOG_NAME_BYTES];
        WriteLogF("ファイル:%s が開けませんでした", LogNameText(fileName, name));
        ReleaseObjects(objects);
        return -1;
    }
    LONGLONG duration = 0, stop = 0;
    objects->seeking->GetDuration(&duration);
    objects->seeking->GetStopPosition(&stop);
    movie->Duration = duration;
    // A source that reports no stop position plays to its full duration.
    movie->StopPosition = stop > 0 ? stop : duration;
    objects->frameBuffer =
        ZR_ALLOC_ZERO(static_cast<size_t>(objects->renderer->Pitch()) * objects->renderer->Height());
    if (objects->frameBuffer == nullptr) {
        ReleaseObjects(objects);
        return -1;
    }
    // Handed over only after the last step that can fail. On the earlier exits the objects are
    // released here and the movie never points at them.
    movie->Platform = objects;
    DescribeFrame(movie, objects);
    // Paused, the graph delivers its first frame.
    objects->control->Pause();
    OAFilterState state;
    // Waits at most 2000 ms for the pause to settle. The loop after it allows 200 tries of 5 ms,
    // about a second, for the first frame; if none comes, opening still succeeds and the image
    // stays zeroed.
    objects->control->GetState(2000, &state);
    for (int i = 0; i < 200 && !objects->renderer->TakeFrame(objects->frameBuffer); ++i) Sleep(5);
    return 0;
}

GRAPH_OBJECTS* ObjectsOf(MovieData* movie) { return static_cast<GRAPH_OBJECTS*>(movie->Platform); }

// The pointer is cleared after the release, so closing a second time does nothing.
void CloseGraph(MovieData* movie)
{
    if (movie->Platform != nullptr) ReleaseObjects(ObjectsOf(movie));
    movie->Platform = nullptr;
}

int RunGraph(MovieData* movie) { return SUCCEEDED(ObjectsOf(movie)->control->Run()) ? 0 : -1; }
int PauseGraph(MovieData* movie) { return SUCCEEDED(ObjectsOf(movie)->control->Pause()) ? 0 : -1; }

int TakeGraphFrame(MovieData* movie)
{
    GRAPH_OBJECTS* objects = ObjectsOf(movie);
    // With no new frame the image and buffer keep the last picture, and 0 tells the caller that
    // nothing changed.
    if (!objects->renderer->TakeFrame(objects->frameBuffer)) return 0;
    DescribeFrame(movie, objects);
    return 1;
}

// The graph's clock can reach the stop position before the last frames
// arrive: the end is only the end once the renderer saw the end of stream.
int64_t GraphPosition(MovieData* movie)
{
    GRAPH_OBJECTS* objects = ObjectsOf(movie);
    LONGLONG position = 0;
    objects->seeking->GetCurrentPosition(&position);
    // One unit below the stop means not finished: with a stop at 50000000 the caller sees 49999999
    // until the last frame was taken.
    if (position >= movie->StopPosition && !objects->renderer->Finished()) position = movie->StopPosition - 1;
    return position;
}

int SetGraphPosition(MovieData* movie, int64_t position)
{
    GRAPH_OBJECTS* objects = ObjectsOf(movie);
    unsigned frames = 0;
    // Must come before the new position is set, because its first frame can be rendered before
    // SetPositions returns. Read later, the number would already be the new segment's and the wait
    // for its frame would miss it.
    objects->renderer->Segment(&objects->seekSegment, &frames);
    // At its end the framework's graph keeps reporting the end through a
    // pause, new positions and a run; a stop before the new positions
    // brings it back. The state it had is then restored.
    LONGLONG now = 0;
    OAFilterState state = State_Paused;
    const int atEnd = SUCCEEDED(objects->seeking->GetCurrentPosition(&now)) && now >= movie->StopPosition;
    if (atEnd) {
        objects->control->GetState(0, &state);
        objects->control->Stop();
    }
    LONGLONG at = position;
    const HRESULT hr =
        objects->seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    // Restored even when setting the position failed, so a failed seek does not leave the graph
    // stopped. A graph that was not running ends up paused and delivers the still picture of its
    // position.
    if (atEnd) state == State_Running ? objects->control->Run() : objects->control->Pause();
    return SUCCEEDED(hr) ? 0 : -1;
}

int WaitForGraphPositionFrame(MovieData* movie, int waitMs)
{
    GRAPH_OBJECTS* objects = ObjectsOf(movie);
    const DWORD start = GetTickCount();
    for (;;) {
        unsigned segment = 0, frames = 0;
        objects->renderer->Segment(&segment, &frames);
        // Both conditions are needed: the changed number shows that the seek reached the renderer,
        // the count that a frame of the new position was stored. A stop made by SetGraphPosition
        // also changes the number, but it sets the count to 0.
        if (segment != objects->seekSegment && frames > 0) return 1;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it is 32 ms. A wait of 0 looks once and returns.
        if (GetTickCount() - start >= static_cast<DWORD>(waitMs)) return 0;
        Sleep(1);
    }
}

int SetGraphVolume(MovieData* movie, int volume)
{
    // The value goes to the graph unscaled, so callers use the scale of IBasicAudio: hundredths of
    // a decibel, from -10000 for silence to 0 for full volume.
    return SUCCEEDED(ObjectsOf(movie)->audio->put_Volume(volume)) ? 0 : -1;
}

// Apart from Open and Close, which deals with a null Platform itself, these functions use
// movie->Platform unchecked and may be called only between a successful Open and Close.
const MOVIE_BACKEND GraphBackend = {
    .Open = OpenGraph,
    .Close = CloseGraph,
    .Run = RunGraph,
    .Pause = PauseGraph,
    .TakeNewFrame = TakeGraphFrame,
    .GetPosition = GraphPosition,
    .SetPosition = SetGraphPosition,
    .WaitForPositionFrame = WaitForGraphPositionFrame,
    .SetVolume = SetGraphVolume,
};

} // namespace

const MOVIE_BACKEND* GetPlatformMovieBackend() { return &GraphBackend; }

} // namespace Zorvik
