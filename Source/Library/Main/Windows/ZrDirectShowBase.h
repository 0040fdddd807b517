// ZrDirectShowBase: the small COM base the library's own DirectShow filters
// are built on (the movie renderer, the sound decoder's memory reader):
// media type copies, the pin and media type enumerators, the pin queries and
// the shared part of a one-pin filter.
// Depends on the DirectShow headers and COM's task allocator (run-time loaded). Limits: the
// enumerators hand out one item at most.
#ifndef ZR_DIRECTSHOW_BASE_H
#define ZR_DIRECTSHOW_BASE_H

#include <dshow.h>

#include "ZrPlatformLibs.h" // COM from the run-time libraries

#include <string.h>

#include <new>

namespace Zorvik {

inline void FreeMediaType(AM_MEDIA_TYPE* type)
{
    if (type->pbFormat != nullptr) ComTaskMemFree(type->pbFormat);
    if (type->pUnk != nullptr) type->pUnk->Release();
    memset(type, 0, sizeof(*type));
}

inline HRESULT CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from)
{
    *to = *from;
    if (from->cbFormat != 0 && from->pbFormat != nullptr) {
        to->pbFormat = static_cast<BYTE*>(ComTaskMemAlloc(from->cbFormat));
        if (to->pbFormat == nullptr) {
            to->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
    } else {
        to->pbFormat = nullptr;
        to->cbFormat = 0;
    }
    if (to->pUnk != nullptr) to->pUnk->AddRef();
    return S_OK;
}

// Reference counting and QueryInterface of an object with one interface.
template <class Interface> class SingleInterfaceObject : public Interface {
public:
    virtual ~SingleInterfaceObject() = default;
    STDMETHODIMP QueryInterface(REFIID id, void** out) override
    {
        if (out == nullptr) return E_POINTER;
        if (id == IID_IUnknown || id == __uuidof(Interface)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }

private:
    LONG refs_ = 1;
};

// The counting, skipping and cloning of an enumerator of at most one item.
template <class Interface> class OneItemEnum : public SingleInterfaceObject<Interface> {
public:
    STDMETHODIMP Skip(ULONG count) override
    {
        position_ += count;
        return position_ <= Count() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Interface** out) override
    {
        if (out == nullptr) return E_POINTER;
        OneItemEnum* copy = Copy();
        if (copy == nullptr) return E_OUTOFMEMORY;
        copy->position_ = position_;
        *out = copy;
        return S_OK;
    }

protected:
    virtual ULONG Count() const = 0;
    virtual OneItemEnum* Copy() const = 0;
    // Whether Next may hand out the item now (and then it is handed out).
    bool TakeItem(ULONG count, const void* items)
    {
        if (count == 0 || items == nullptr || position_ >= Count()) return false;
        position_ = 1;
        return true;
    }
    ULONG position_ = 0;
};

// An enumerator of one media type, or of none when made with null (the pin
// then proposes nothing and accepts what the other pin offers).
class MediaTypeEnum : public OneItemEnum<IEnumMediaTypes> {
public:
    explicit MediaTypeEnum(const AM_MEDIA_TYPE* type) : type_(type) {}
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override
    {
        ULONG given = 0;
        if (TakeItem(count, types)) {
            AM_MEDIA_TYPE* copy = static_cast<AM_MEDIA_TYPE*>(ComTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
            if (copy == nullptr || FAILED(CopyMediaType(copy, type_))) {
                ComTaskMemFree(copy);
                position_ = 0;
                return E_OUTOFMEMORY;
            }
            types[0] = copy;
            given = 1;
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }

private:
    ULONG Count() const override { return type_ != nullptr ? 1 : 0; }
    OneItemEnum* Copy() const override { return new (std::nothrow) MediaTypeEnum(type_); }
    const AM_MEDIA_TYPE* type_; // the pin's, which outlives its enumerators' use
};

class SinglePinEnum : public OneItemEnum<IEnumPins> {
public:
    explicit SinglePinEnum(IPin* pin) : pin_(pin) { pin_->AddRef(); }
    ~SinglePinEnum() override { pin_->Release(); }
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override
    {
        ULONG given = 0;
        if (TakeItem(count, pins)) {
            pins[0] = pin_;
            pin_->AddRef();
            given = 1;
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }

private:
    ULONG Count() const override { return 1; }
    OneItemEnum* Copy() const override { return new (std::nothrow) SinglePinEnum(pin_); }
    IPin* pin_;
};

// ---- Pins and filters ----------------------------------------------------------------

inline HRESULT GetConnectedPin(IPin* connected, IPin** pin)
{
    if (pin == nullptr) return E_POINTER;
    *pin = connected;
    if (connected == nullptr) return VFW_E_NOT_CONNECTED;
    connected->AddRef();
    return S_OK;
}

inline HRESULT GetPinInfo(IBaseFilter* filter, PIN_DIRECTION direction, const WCHAR* name, PIN_INFO* info)
{
    if (info == nullptr) return E_POINTER;
    info->pFilter = filter;
    filter->AddRef();
    info->dir = direction;
    lstrcpynW(info->achName, name, MAX_PIN_NAME);
    return S_OK;
}

inline HRESULT GetPinId(const WCHAR* name, LPWSTR* id)
{
    if (id == nullptr) return E_POINTER;
    const size_t bytes = (lstrlenW(name) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(ComTaskMemAlloc(bytes));
    if (*id == nullptr) return E_OUTOFMEMORY;
    memcpy(*id, name, bytes);
    return S_OK;
}

// What every one-pin filter of the library shares: its reference count
// (its pin's too), class id, state, the pin's enumeration and lookup, and
// the graph it joined.
class OnePinFilter : public IBaseFilter {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP GetClassID(CLSID* id) override
    {
        if (id == nullptr) return E_POINTER;
        *id = GUID_NULL;
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override
    {
        if (state == nullptr) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins** out) override
    {
        if (out == nullptr) return E_POINTER;
        *out = new (std::nothrow) SinglePinEnum(OnlyPin());
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override
    {
        if (pin == nullptr) return E_POINTER;
        *pin = nullptr;
        if (id == nullptr || lstrcmpW(id, pinName_) != 0) return VFW_E_NOT_FOUND;
        *pin = OnlyPin();
        (*pin)->AddRef();
        return S_OK;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override
    {
        if (info == nullptr) return E_POINTER;
        lstrcpynW(info->achName, name_, MAX_FILTER_NAME);
        info->pGraph = graph_;
        if (graph_ != nullptr) graph_->AddRef();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override
    {
        graph_ = graph; // the graph owns the filter: no reference back
        lstrcpynW(name_, name != nullptr ? name : L"", MAX_FILTER_NAME);
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

protected:
    explicit OnePinFilter(const WCHAR* pinName) : pinName_(pinName) {}
    virtual ~OnePinFilter() = default;
    virtual IPin* OnlyPin() = 0;
    // QueryInterface for the filter's own interfaces. S_OK or E_NOINTERFACE.
    HRESULT QueryFilterInterface(REFIID id, void** out)
    {
        if (id != IID_IUnknown && id != IID_IPersist && id != IID_IMediaFilter && id != IID_IBaseFilter) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }

    IFilterGraph* Graph() const { return graph_; }

    FILTER_STATE state_ = State_Stopped;

private:
    LONG refs_ = 1;
    const WCHAR* pinName_;
    IFilterGraph* graph_ = nullptr;
    WCHAR name_[MAX_FILTER_NAME] = {};
};

} // namespace Zorvik

#endif
