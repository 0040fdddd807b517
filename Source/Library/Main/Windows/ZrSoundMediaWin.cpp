// ZrSoundMediaWin: the media decoder of the sound conversion (ZrSoundPlatform.h,
// SoundMediaDecode). The source is offered by the library's stream reader
// filter, a pull-model source whose output pin reads the library's stream
// (a file, an archive member or a memory image) where the graph asks, through
// IAsyncReader; the filter graph's own parsers and decoders connect it to a
// sample grabber that takes audio ("auds") as PCM, and a null renderer ends
// the graph. The graph runs without a clock, as fast as it decodes, and the
// grabbed PCM is collected into a growing block.
// Depends on ZrSoundPlatform, ZrLog, ZrMemory, ZrDirectShowBase, the
// DirectShow and sample grabber headers. Limits: the first audio stream the
// graph connects; 8- or 16-bit PCM out, at most 8 channels; at most 2 GiB
// of PCM; a decode gives up after 60 seconds.
#include "../ZrSoundPlatform.h"

#include "../ZrLog.h"
#include "../ZrMemory.h"
#include "ZrDirectShowBase.h"

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <qedit.h>   // ISampleGrabber, ISampleGrabberCB

#include <string.h>

#include <new>

namespace Zorvik {

namespace {

// The sample grabber and null renderer classes (qedit), not in the headers.
const CLSID ClsidSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID ClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

enum {
    // Counted in steps of WAIT_STEP_MS by RunToEnd, which makes at most 60000 / 50 = 1200 waits.
    DECODE_TIME_LIMIT_MS = 60000,
    WAIT_STEP_MS = 50,
    PENDING_MAX = 64,
    PCM_FIRST_CAPACITY = 1 << 16,
    CHANNELS_MAX = 8,
    RATE_MAX = 1000000
};
// The largest 32-bit signed value. Sizes kept at or below it can be added and compared in a 32-bit
// size_t without overflow.
const size_t PCM_LIMIT = 0x7FFFFFFF;
// A sample for bytes 4096 to 8192 carries the times 40960000000 and 81920000000, which is why the
// arithmetic is in 64 bits.
const LONGLONG UNITS_PER_BYTE = 10000000; // IAsyncReader positions: bytes x 10^7

// ---- The memory reader filter ----------------------------------------------------------

class StreamReaderFilter;

// The output pin: the reader of the stream. Its references are the filter's.
class StreamReaderPin : public IPin, public IAsyncReader {
public:
    explicit StreamReaderPin(StreamReaderFilter* filter);
    ~StreamReaderPin();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID id, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; } // an output pin
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override
    {
        if (direction == nullptr) return E_POINTER;
        *direction = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR* id) override;
    // A null type counts as not accepted.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override { return Accepts(type) ? S_OK : S_FALSE; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override
    {
        if (out == nullptr) return E_POINTER;
        *out = new (std::nothrow) MediaTypeEnum(&type_);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IAsyncReader
    STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                  IMemAllocator** actual) override;
    STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    // The same routine serves aligned reads, because the bytes are copied out of a stream and need
    // no alignment.
    STDMETHODIMP SyncReadAligned(IMediaSample* sample) override { return ReadSample(sample); }
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
    // Also IPin's flush calls, which an output pin is never sent.
    STDMETHODIMP BeginFlush() override { return SetFlushing(1); }
    STDMETHODIMP EndFlush() override { return SetFlushing(0); }

    // The stream is borrowed and must stay open while the graph can read. Until this is called
    // size_ is 0, so Copy returns before it touches stream_.
    void SetSource(const FileStream* stream, int64_t size)
    {
        stream_ = stream;
        size_ = size;
    }

private:
    static int Accepts(const AM_MEDIA_TYPE* type)
    {
        // GUID_NULL as the major type is a wildcard. The subtype is not examined.
        return type != nullptr && (type->majortype == MEDIATYPE_Stream || type->majortype == GUID_NULL);
    }
    // Reads what the stream has of [position, position + length). S_FALSE when short.
    HRESULT Copy(LONGLONG position, LONG length, BYTE* buffer, LONG* copied);
    // Fills a sample from the byte range of its times.
    HRESULT ReadSample(IMediaSample* sample);
    // The caller must hold lock_, since the queue count and the flushing flag are read together.
    void UpdateWakeLocked();
    HRESULT SetFlushing(int flushing);

    struct PENDING {
        // Held without a reference of its own: the requester keeps the sample alive until
        // WaitForNext hands it back.
        IMediaSample* sample;
        DWORD_PTR user;
        HRESULT result;
    };

    StreamReaderFilter* filter_;
    const FileStream* stream_ = nullptr;
    int64_t size_ = 0;
    CRITICAL_SECTION readLock_; // the stream has one position: one read at a time
    AM_MEDIA_TYPE type_ = {};
    IPin* connected_ = nullptr;
    // Guards the queue and flushing_. Request holds it while ReadSample takes readLock_, so code
    // holding readLock_ must not ask for this one.
    CRITICAL_SECTION lock_;
    HANDLE wake_;
    PENDING pending_[PENDING_MAX] = {};
    int pendingCount_ = 0;
    int flushing_ = 0;
};

class StreamReaderFilter : public OnePinFilter {
public:
    // The pin is a member and only stores the pointer during construction. Because it lives inside
    // the filter, a reference to the pin has to keep the whole filter alive.
    StreamReaderFilter() : OnePinFilter(L"Output"), pin_(this) {}

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID id, void** out) override
    {
        if (out == nullptr) return E_POINTER;
        return QueryFilterInterface(id, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return OnePinFilter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return OnePinFilter::Release(); }

    // IMediaFilter: a pull-model source has no thread of its own to start or
    // stop, and no clock to follow.
    STDMETHODIMP Stop() override { return SetState(State_Stopped); }
    STDMETHODIMP Pause() override { return SetState(State_Paused); }
    STDMETHODIMP Run(REFERENCE_TIME) override { return SetState(State_Running); }
    // The clock is accepted but not stored, which is why GetSyncSource answers with null.
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override
    {
        if (clock == nullptr) return E_POINTER;
        *clock = nullptr;
        return S_OK;
    }

    StreamReaderPin* Pin() { return &pin_; }

private:
    IPin* OnlyPin() override { return &pin_; }
    // A state change is complete on return, so there is no intermediate state to wait for.
    HRESULT SetState(FILTER_STATE state)
    {
        state_ = state;
        return S_OK;
    }

    StreamReaderPin pin_;
};

StreamReaderPin::StreamReaderPin(StreamReaderFilter* filter) : filter_(filter)
{
    type_.majortype = MEDIATYPE_Stream;
    type_.subtype = GUID_NULL; // the graph's parsers tell the format from the bytes
    // The data is a plain run of bytes, described as fixed samples of one byte each.
    type_.bFixedSizeSamples = TRUE;
    type_.lSampleSize = 1;
    InitializeCriticalSection(&lock_);
    InitializeCriticalSection(&readLock_);
    // A manual-reset event, at first unset. A wait does not consume the signal; UpdateWakeLocked
    // alone decides when it goes off.
    wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

StreamReaderPin::~StreamReaderPin()
{
    if (connected_ != nullptr) connected_->Release();
    if (wake_ != nullptr) CloseHandle(wake_);
    DeleteCriticalSection(&readLock_);
    DeleteCriticalSection(&lock_);
}

// Both bases derive from IUnknown, so the cast must name one. IUnknown goes through IPin each time
// because COM compares that pointer to identify an object.
STDMETHODIMP StreamReaderPin::QueryInterface(REFIID id, void** out)
{
    if (out == nullptr) return E_POINTER;
    if (id == IID_IUnknown || id == IID_IPin) {
        *out = static_cast<IPin*>(this);
    } else if (id == IID_IAsyncReader) {
        *out = static_cast<IAsyncReader*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) StreamReaderPin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) StreamReaderPin::Release() { return filter_->Release(); }

// The caller's type is only checked; the receiver is offered type_ in any case. The receiver may
// read the stream while it decides, which works because the read methods do not depend on
// connected_.
STDMETHODIMP StreamReaderPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type)
{
    if (receiver == nullptr) return E_POINTER;
    if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (type != nullptr && !Accepts(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (FAILED(receiver->ReceiveConnection(this, &type_))) return VFW_E_NO_ACCEPTABLE_TYPES;
    // Stored only after the receiver has agreed, so a refused attempt leaves the pin free for the
    // next one. The reference lasts until Disconnect or the destructor.
    connected_ = receiver;
    connected_->AddRef();
    return S_OK;
}

STDMETHODIMP StreamReaderPin::Disconnect()
{
    // S_FALSE tells the graph that there was nothing to disconnect, which is not an error.
    if (connected_ == nullptr) return S_FALSE;
    connected_->Release();
    connected_ = nullptr;
    return S_OK;
}

STDMETHODIMP StreamReaderPin::ConnectedTo(IPin** pin) { return GetConnectedPin(connected_, pin); }

STDMETHODIMP StreamReaderPin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
    if (type == nullptr) return E_POINTER;
    if (connected_ == nullptr) {
        // The caller's structure is cleared, so freeing it after this failure finds no format
        // block.
        memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &type_);
}

STDMETHODIMP StreamReaderPin::QueryPinInfo(PIN_INFO* info) { return GetPinInfo(filter_, PINDIR_OUTPUT, L"Output", info); }

STDMETHODIMP StreamReaderPin::QueryId(LPWSTR* id) { return GetPinId(L"Output", id); }

// Uses the caller's allocator if it takes the wanted properties, otherwise makes a standard memory
// allocator. Either way the one in actual carries a reference that the caller must release.
STDMETHODIMP StreamReaderPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                               IMemAllocator** actual)
{
    if (properties == nullptr || actual == nullptr) return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES wanted = *properties;
    // An alignment of 0 leaves the choice open, while an allocator needs a real value; 1 is the
    // loosest.
    if (wanted.cbAlign < 1) wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES got;
    if (preferred != nullptr && SUCCEEDED(preferred->SetProperties(&wanted, &got))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    IMemAllocator* own = nullptr;
    if (FAILED(ComCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&own))) ||
        own == nullptr)
        return E_FAIL;
    const HRESULT hr = own->SetProperties(&wanted, &got);
    if (FAILED(hr)) {
        own->Release();
        return hr;
    }
    *actual = own;
    return S_OK;
}

// Clips the range to the stream's end. With size_ 1000, position 900 and length 200, 100 bytes are
// read, copied is 100 and the result is S_FALSE. At or past the end nothing is read.
HRESULT StreamReaderPin::Copy(LONGLONG position, LONG length, BYTE* buffer, LONG* copied)
{
    *copied = 0;
    if (position < 0 || length < 0) return E_INVALIDARG;
    if (position >= size_) return length == 0 ? S_OK : S_FALSE;
    const int64_t left = size_ - position;
    // Compared in 64 bits before the cast, because what is left of a large stream may not fit a
    // 32-bit size_t. The smaller value always does, as length is a LONG.
    const size_t want = length < left ? static_cast<size_t>(length) : static_cast<size_t>(left);
    // Seek and read belong together: another thread's seek between them would make this read
    // return the wrong bytes.
    EnterCriticalSection(&readLock_);
    size_t n = 0;
    if (stream_->Funcs.Seek(stream_->State, position, FILESEEK_SET) == 0)
        n = stream_->Funcs.Read(buffer, 1, want, stream_->State);
    LeaveCriticalSection(&readLock_);
    *copied = static_cast<LONG>(n);
    // A failed seek leaves n at 0, so it is reported as a short read and not as an error of its
    // own.
    return n == static_cast<size_t>(length) ? S_OK : S_FALSE;
}

// The sample's times hold a byte range, not a time: 0 to 5120000000 means the first 512 bytes. The
// actual length is set even for a short read, so the receiver does not take stale bytes for data.
HRESULT StreamReaderPin::ReadSample(IMediaSample* sample)
{
    if (sample == nullptr) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)) || buffer == nullptr) return E_POINTER;
    LONGLONG length = (stop - start) / UNITS_PER_BYTE;
    const LONG capacity = sample->GetSize();
    if (length < 0) length = 0;
    // Limiting the length to the sample's capacity keeps the write inside its buffer and makes the
    // cast to LONG below exact.
    if (length > capacity) length = capacity;
    LONG copied = 0;
    const HRESULT hr = Copy(start / UNITS_PER_BYTE, static_cast<LONG>(length), buffer, &copied);
    sample->SetActualDataLength(copied);
    return hr;
}

// Keeps the event set exactly while a sample is queued or a flush is on. It must run after each
// change to either one, or a waiter sleeps on or wakes for nothing.
void StreamReaderPin::UpdateWakeLocked()
{
    if (pendingCount_ > 0 || flushing_) SetEvent(wake_);
    else ResetEvent(wake_);
}

// A failed read does not show here: the request succeeds and WaitForNext returns the read's
// result. With 64 samples waiting, the next request is refused with E_FAIL.
STDMETHODIMP StreamReaderPin::Request(IMediaSample* sample, DWORD_PTR user)
{
    if (sample == nullptr) return E_POINTER;
    EnterCriticalSection(&lock_);
    HRESULT hr = S_OK;
    if (flushing_) {
        hr = VFW_E_WRONG_STATE;
    } else if (pendingCount_ >= PENDING_MAX) {
        hr = E_FAIL;
    } else {
        // The stream is at hand: the read is done now and handed back by WaitForNext.
        pending_[pendingCount_++] = PENDING{sample, user, ReadSample(sample)};
        UpdateWakeLocked();
    }
    LeaveCriticalSection(&lock_);
    return hr;
}

// Hands samples back in the order they were requested. During a flush they still come back, but
// with VFW_E_WRONG_STATE, so the requester regains its samples and knows not to use the data.
STDMETHODIMP StreamReaderPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user)
{
    if (sample == nullptr || user == nullptr) return E_POINTER;
    *sample = nullptr;
    *user = 0;
    if (WaitForSingleObject(wake_, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
    EnterCriticalSection(&lock_);
    HRESULT hr = VFW_E_WRONG_STATE;
    // Tested again under the lock, since another waiter may have taken the last sample after the
    // event was seen. The sample is then null and the result VFW_E_WRONG_STATE.
    if (pendingCount_ > 0) {
        const PENDING next = pending_[0];
        // The areas overlap, hence memmove. When the last entry is taken, 0 bytes are moved.
        memmove(&pending_[0], &pending_[1], sizeof(PENDING) * static_cast<size_t>(pendingCount_ - 1));
        --pendingCount_;
        *sample = next.sample;
        *user = next.user;
        hr = flushing_ ? VFW_E_WRONG_STATE : next.result;
    }
    UpdateWakeLocked();
    LeaveCriticalSection(&lock_);
    return hr;
}

STDMETHODIMP StreamReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    // A null buffer is allowed for an empty read.
    if (buffer == nullptr && length > 0) return E_POINTER;
    LONG copied = 0;
    // The byte count is dropped; the caller sees a short read as S_FALSE.
    return Copy(position, length, buffer, &copied);
}

STDMETHODIMP StreamReaderPin::Length(LONGLONG* total, LONGLONG* available)
{
    if (total == nullptr || available == nullptr) return E_POINTER;
    *total = *available = size_;
    return S_OK;
}

HRESULT StreamReaderPin::SetFlushing(int flushing)
{
    EnterCriticalSection(&lock_);
    flushing_ = flushing;
    // A waiter blocked on an empty queue is released by this when a flush begins.
    UpdateWakeLocked();
    LeaveCriticalSection(&lock_);
    return S_OK;
}

// ---- The grabbed PCM ----------------------------------------------------------------------

// Collects every buffer the grabber passes, on the graph's streaming thread.
class PcmCollector : public SingleInterfaceObject<ISampleGrabberCB> {
public:
    PcmCollector() { InitializeCriticalSection(&lock_); }
    ~PcmCollector() override
    {
        ZR_FREE(data_);
        DeleteCriticalSection(&lock_);
    }

    // Not used for data: the callback is registered with method 1, which selects BufferCB.
    STDMETHODIMP SampleCB(double, IMediaSample*) override { return S_OK; }
    // Returns S_OK even when the data could not be kept, so the graph does not learn of it.
    // RunToEnd finds out by polling Failed.
    STDMETHODIMP BufferCB(double, BYTE* buffer, LONG length) override
    {
        if (buffer == nullptr || length <= 0) return S_OK;
        EnterCriticalSection(&lock_);
        // After one failure later buffers are dropped too, so the block has no gap in its middle.
        if (!failed_ && Reserve(static_cast<size_t>(length)) == 0) {
            memcpy(data_ + size_, buffer, static_cast<size_t>(length));
            size_ += static_cast<size_t>(length);
        }
        LeaveCriticalSection(&lock_);
        return S_OK;
    }

    // Read without the lock from the waiting thread. The flag only goes from 0 to 1, so a late
    // read just delays the answer by one poll.
    int Failed() const { return failed_; }
    // Hands the block over (null when nothing came).
    unsigned char* Take(size_t* size)
    {
        EnterCriticalSection(&lock_);
        unsigned char* data = data_;
        *size = size_;
        // The block now belongs to the caller, who frees it with ZR_FREE. Clearing the members
        // keeps the destructor from freeing it as well.
        data_ = nullptr;
        size_ = capacity_ = 0;
        LeaveCriticalSection(&lock_);
        return data;
    }

private:
    // Makes room for more bytes after size_; the caller holds lock_. On failure the collected data
    // stays valid and failed_ is set.
    int Reserve(size_t more)
    {
        // Written as a subtraction because size_ does not exceed PCM_LIMIT, so it cannot wrap as a
        // sum could.
        if (more > PCM_LIMIT - size_) {
            failed_ = 1;
            return -1;
        }
        if (size_ + more <= capacity_) return 0;
        // Doubling keeps the number of reallocations low. From an empty block, 100000 bytes take
        // the capacity from 65536 to 131072. At 1073741824, which is above half the limit, the
        // next step is PCM_LIMIT itself, so the loop ends.
        size_t grown = capacity_ != 0 ? capacity_ : static_cast<size_t>(PCM_FIRST_CAPACITY);
        while (grown < size_ + more) grown = grown <= PCM_LIMIT / 2 ? grown * 2 : PCM_LIMIT;
        // Kept apart from data_, because a failed reallocation leaves the old block allocated and
        // the destructor still has to free it.
        unsigned char* data = static_cast<unsigned char*>(ZR_REALLOC(data_, grown));
        if (data == nullptr) {
            failed_ = 1;
            return -1;
        }
        data_ = data;
        capacity_ = grown;
        return 0;
    }

    CRITICAL_SECTION lock_;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    volatile int failed_ = 0;
};

// ---- The graph ------------------------------------------------------------------------------

struct MEDIA_GRAPH {
    // Each member is null or holds a reference. The structure starts out all null, so ReleaseGraph
    // can take down a graph whose building stopped at any step.
    IGraphBuilder* builder;
    StreamReaderFilter* reader;
    IBaseFilter* grabberFilter;
    // A second interface of grabberFilter, with its own reference to release.
    ISampleGrabber* grabber;
    IBaseFilter* nullRenderer;
    IMediaControl* control;
    IMediaEvent* events;
    PcmCollector* collector;
};

// Takes the pointer by reference so that it can be cleared, which makes a second release do
// nothing.
template <class T> void ReleaseObject(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

void ReleaseGraph(MEDIA_GRAPH* g)
{
    // Stopping comes first: it ends the streaming, so no buffer is on its way to the collector
    // when the callback is removed and the objects go.
    if (g->control != nullptr) g->control->Stop();
    if (g->grabber != nullptr) g->grabber->SetCallback(nullptr, 1);
    ReleaseObject(g->control);
    ReleaseObject(g->events);
    ReleaseObject(g->grabber);
    ReleaseObject(g->grabberFilter);
    ReleaseObject(g->nullRenderer);
    ReleaseObject(g->builder);
    ReleaseObject(g->reader);
    ReleaseObject(g->collector);
}

// Success needs both a good result code and a non-null pointer, so callers can use the object
// without another test.
template <class T> int Create(REFCLSID classId, REFIID id, T** out)
{
    *out = nullptr;
    return SUCCEEDED(ComCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, id, reinterpret_cast<void**>(out))) &&
                   *out != nullptr
               ? 0
               : -1;
}

// The filter's first pin of a direction (referenced), or null.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
    IPin* found = nullptr;
    // Next returns a referenced pin. One that does not match is released at once; the match ends
    // the loop and its reference passes to the caller.
    for (IPin* pin = nullptr; found == nullptr && pins->Next(1, &pin, nullptr) == S_OK; pin = nullptr) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) found = pin;
        else pin->Release();
    }
    pins->Release();
    return found;
}

// Connect may put further filters between the two pins, which is how the parsers and decoders
// enter the graph. The connection holds its own references, so both pins are released here
// whatever the result.
HRESULT ConnectFilters(IGraphBuilder* builder, IBaseFilter* from, IBaseFilter* to)
{
    IPin* out = FirstPin(from, PINDIR_OUTPUT);
    IPin* in = FirstPin(to, PINDIR_INPUT);
    const HRESULT hr = out != nullptr && in != nullptr ? builder->Connect(out, in) : E_FAIL;
    if (out != nullptr) out->Release();
    if (in != nullptr) in->Release();
    return hr;
}

// Reader, parsers and decoders, grabber, null renderer. 0 or -1.
int BuildGraph(MEDIA_GRAPH* g, const FileStream* stream, int64_t size)
{
    // The first failure skips the remaining calls, and their members stay null for ReleaseGraph.
    if (Create(CLSID_FilterGraph, IID_IGraphBuilder, &g->builder) != 0 ||
        Create(ClsidSampleGrabber, IID_IBaseFilter, &g->grabberFilter) != 0 ||
        Create(ClsidNullRenderer, IID_IBaseFilter, &g->nullRenderer) != 0)
        return -1;
    g->reader = new (std::nothrow) StreamReaderFilter;
    g->collector = new (std::nothrow) PcmCollector;
    if (g->reader == nullptr || g->collector == nullptr) return -1;
    // Must come before the filters are connected, because the parsers read the stream then to
    // recognize its format.
    g->reader->Pin()->SetSource(stream, size);
    if (FAILED(g->grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&g->grabber)))) {
        g->grabber = nullptr;
        return -1;
    }
    // Names only the kind of data and leaves rate, channels and sample size open for the decoder.
    // GrabbedFormat checks what was agreed. The type must be set before connecting to have an
    // effect.
    AM_MEDIA_TYPE wanted;
    memset(&wanted, 0, sizeof(wanted));
    wanted.majortype = MEDIATYPE_Audio;
    wanted.subtype = MEDIASUBTYPE_PCM;
    wanted.formattype = FORMAT_WaveFormatEx;
    // The grabber keeps no copy of its own and does not stop after the first sample; the data
    // reaches the collector through BufferCB, selected by the 1.
    if (FAILED(g->grabber->SetMediaType(&wanted)) || FAILED(g->grabber->SetBufferSamples(FALSE)) ||
        FAILED(g->grabber->SetOneShot(FALSE)) || FAILED(g->grabber->SetCallback(g->collector, 1)))
        return -1;
    // The graph connects only pins of filters it contains, so these three are added first.
    if (FAILED(g->builder->AddFilter(g->reader, L"Stream Reader")) ||
        FAILED(g->builder->AddFilter(g->grabberFilter, L"Sample Grabber")) ||
        FAILED(g->builder->AddFilter(g->nullRenderer, L"Null Renderer")))
        return -1;
    // The decoding side is connected first, so the grabber's format is settled before the renderer
    // is attached to it.
    if (FAILED(ConnectFilters(g->builder, g->reader, g->grabberFilter)) ||
        FAILED(ConnectFilters(g->builder, g->grabberFilter, g->nullRenderer)))
        return -1;
    if (FAILED(g->builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g->control)))) {
        g->control = nullptr;
        return -1;
    }
    if (FAILED(g->builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g->events)))) {
        g->events = nullptr;
        return -1;
    }
    // No clock: samples are rendered as soon as they are decoded.
    IMediaFilter* timing = nullptr;
    // Failing to reach this interface does not fail the build.
    if (SUCCEEDED(g->builder->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&timing))) && timing != nullptr) {
        timing->SetSyncSource(nullptr);
        timing->Release();
    }
    return 0;
}

// The grabbed format as integer PCM of 8 or 16 bits. 0 or -1.
int GrabbedFormat(ISampleGrabber* grabber, SOUND_WAVEFORMAT* format)
{
    // The call allocates the format block, so each path after it must reach FreeMediaType. The
    // output format is written only when all the checks pass.
    AM_MEDIA_TYPE type;
    memset(&type, 0, sizeof(type));
    if (FAILED(grabber->GetConnectedMediaType(&type))) return -1;
    int result = -1;
    const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    // The plain PCM header of 16 bytes is enough, two fewer than WAVEFORMATEX, because the cbSize
    // field at the end is not read.
    if (type.majortype == MEDIATYPE_Audio && type.formattype == FORMAT_WaveFormatEx && w != nullptr &&
        type.cbFormat >= sizeof(PCMWAVEFORMAT)) {
        int pcm = w->wFormatTag == WAVE_FORMAT_PCM;
        if (w->wFormatTag == WAVE_FORMAT_EXTENSIBLE && type.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE))
            // The PCM sub-format of extensible formats is the PCM media subtype.
            pcm = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(w)->SubFormat == MEDIASUBTYPE_PCM;
        if (pcm && (w->wBitsPerSample == 8 || w->wBitsPerSample == 16) && w->nChannels >= 1 &&
            w->nChannels <= CHANNELS_MAX && w->nSamplesPerSec >= 1 && w->nSamplesPerSec <= RATE_MAX) {
            format->formatTag = SOUND_FORMAT_PCM;
            format->channels = w->nChannels;
            format->samplesPerSec = w->nSamplesPerSec;
            format->bitsPerSample = w->wBitsPerSample;
            // Worked out from the checked fields: 6 channels of 16 bits give 12 bytes, and at
            // 48000 Hz 576000 bytes per second. The largest case, 16 bytes at 1000000 Hz, still
            // fits 32 bits.
            format->blockAlign = static_cast<uint16_t>(w->nChannels * w->wBitsPerSample / 8);
            format->avgBytesPerSec = format->blockAlign * format->samplesPerSec;
            format->extraSize = 0;
            result = 0;
        }
    }
    FreeMediaType(&type);
    return result;
}

// Runs the graph to its end. 0, or -1 on an error or past the time limit.
int RunToEnd(MEDIA_GRAPH* g)
{
    if (FAILED(g->control->Run())) return -1;
    // The time is counted in whole steps and not read from a clock, so the real limit can be
    // somewhat longer.
    for (int waited = 0; waited < DECODE_TIME_LIMIT_MS; waited += WAIT_STEP_MS) {
        long code = 0;
        // S_OK means the graph has ended, and code tells how: EC_COMPLETE is the normal end,
        // anything else an abort. A wait that times out returns another result and the loop goes
        // on.
        if (g->events->WaitForCompletion(WAIT_STEP_MS, &code) == S_OK) return code == EC_COMPLETE ? 0 : -1;
        // Checked at every step, since a collector that can store no more would otherwise let the
        // graph decode on to its end for nothing.
        if (g->collector->Failed()) return -1;
    }
    return -1;
}

// Builds the graph, checks the format, runs and collects, with one exit that releases everything.
// On success the caller owns pcm. The format may already be filled in when a later step fails.
int DecodeThroughGraph(const FileStream* stream, int64_t size, SOUND_WAVEFORMAT* format, unsigned char** pcm, size_t* pcmSize)
{
    MEDIA_GRAPH g = {};
    int result = -1;
    if (BuildGraph(&g, stream, size) != 0) {
        WriteLogF("グラフの構築に失敗しました");
    } else if (GrabbedFormat(g.grabber, format) != 0) {
        WriteLogF("サポート外のオーディオフォーマットです。");
    } else {
        const int ran = RunToEnd(&g);
        // Stopped before the collector is examined, so no further buffer can arrive between the
        // check and Take.
        g.control->Stop();
        // Tested before ran, because RunToEnd also returns -1 when the collector failed, and the
        // log should then name storage as the cause.
        if (g.collector->Failed()) {
            WriteLogF("PCMデータを格納するメモリ領域の確保に失敗しました");
        } else if (ran != 0) {
            WriteLogF("音声データのデコードに失敗しました");
        } else {
            *pcm = g.collector->Take(pcmSize);
            // At least one whole frame must have come: 4 bytes for 16-bit stereo. Less counts as a
            // failed decode.
            result = *pcm != nullptr && *pcmSize >= format->blockAlign ? 0 : -1;
            if (result != 0) {
                // Take has moved the block out of the collector, so it must be freed here.
                ZR_FREE(*pcm);
                *pcm = nullptr;
                *pcmSize = 0;
                WriteLogF("音声データのデコードに失敗しました");
            }
        }
    }
    ReleaseGraph(&g);
    return result;
}

} // namespace

int SoundMediaDecode(const FileStream* stream, int64_t size, SOUND_WAVEFORMAT* format, unsigned char** pcm, size_t* pcmSize)
{
    *pcm = nullptr;
    *pcmSize = 0;
    // The outputs are already cleared at this point, so a refused call leaves null and 0 behind.
    if (stream == nullptr || size <= 0) return -1;
    // The calling thread may not have joined COM (a loader's); then it does for the decode.
    const HRESULT joined = ComInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = DecodeThroughGraph(stream, size, format, pcm, pcmSize);
    // Only a successful join is undone, including S_FALSE for a thread that had already joined. If
    // the thread uses another threading model the join fails and the decode runs under that model.
    // The graph has been released by now, as COM objects must not outlive this call.
    if (SUCCEEDED(joined)) ComUninitialize();
    return result;
}

} // namespace Zorvik
