// COM core for the Linux build: IUnknown, the class factory, streams and
// persistence, and the COM runtime calls the module makes. Method orders are the
// published ones; interfaces have no virtual destructor, as on Windows.
#pragma once

#include "native/win_types.h"

// The macros with which COM headers of the SDK's shape declare interfaces and
// define GUIDs. Here the interfaces are plain structs, and a GUID defined in a
// header is a C++17 inline variable: one object across translation units, as
// selectany gives on Windows.
#define EXTERN_C extern "C"
#define DECLSPEC_SELECTANY inline
#define DECLSPEC_UUID(x)
#define DECLSPEC_NOVTABLE
#define MIDL_INTERFACE(x) struct DECLSPEC_UUID(x) DECLSPEC_NOVTABLE

extern "C" const IID IID_IUnknown;
extern "C" const IID IID_IClassFactory;
extern "C" const IID IID_ISequentialStream;
extern "C" const IID IID_IStream;
extern "C" const IID IID_IPersist;
extern "C" const IID IID_IPersistStream;
extern "C" const IID IID_IMoniker;
extern "C" const IID IID_IPropertyBag;
extern "C" const IID IID_IPersistPropertyBag;
extern "C" const IID IID_IErrorLog;
extern "C" const GUID GUID_NULL;

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) PURE;
  STDMETHOD(LockServer)(BOOL lock) PURE;
};

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

enum STREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct ISequentialStream : IUnknown {
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
};

struct IStream : ISequentialStream {
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) PURE;
  STDMETHOD(SetSize)(ULARGE_INTEGER newSize) PURE;
  STDMETHOD(CopyTo)(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                    ULARGE_INTEGER* written) PURE;
  STDMETHOD(Commit)(DWORD flags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) PURE;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) PURE;
  STDMETHOD(Stat)(STATSTG* stat, DWORD flags) PURE;
  STDMETHOD(Clone)(IStream** clone) PURE;
};

struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* classId) PURE;
};

struct IPersistStream : IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(IStream* stream) PURE;
  STDMETHOD(Save)(IStream* stream, BOOL clearDirty) PURE;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* size) PURE;
};

// Automation values, as property bags carry them: the types a device's number and
// the tests' bags use.
typedef uint16_t VARTYPE;
typedef OLECHAR* BSTR;
enum VARENUM : VARTYPE { VT_EMPTY = 0, VT_I4 = 3, VT_R8 = 5, VT_BSTR = 8 };
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    double dblVal;
    BSTR bstrVal;
    // The widest member: two pointers, as for a record.
    struct {
      void* pvRecord;
      void* pRecInfo;
    } record;
  };
};
#define DISP_E_TYPEMISMATCH MAKE_WS_HRESULT(0x80020005)

struct IBindCtx;
struct IEnumMoniker;
struct EXCEPINFO;

struct IErrorLog : IUnknown {
  STDMETHOD(AddError)(LPCOLESTR property, EXCEPINFO* info) PURE;
};

struct IPropertyBag : IUnknown {
  STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog* log) PURE;
  STDMETHOD(Write)(LPCOLESTR name, VARIANT* value) PURE;
};

struct IPersistPropertyBag : IPersist {
  STDMETHOD(InitNew)() PURE;
  STDMETHOD(Load)(IPropertyBag* bag, IErrorLog* log) PURE;
  STDMETHOD(Save)(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) PURE;
};

struct IMoniker : IPersistStream {
  STDMETHOD(BindToObject)(IBindCtx* context, IMoniker* left, REFIID riid, void** ppv) PURE;
  STDMETHOD(BindToStorage)(IBindCtx* context, IMoniker* left, REFIID riid, void** ppv) PURE;
  STDMETHOD(Reduce)(IBindCtx* context, DWORD howFar, IMoniker** left, IMoniker** reduced) PURE;
  STDMETHOD(ComposeWith)(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) PURE;
  STDMETHOD(Enum)(BOOL forward, IEnumMoniker** monikers) PURE;
  STDMETHOD(IsEqual)(IMoniker* other) PURE;
  STDMETHOD(Hash)(DWORD* hash) PURE;
  STDMETHOD(IsRunning)(IBindCtx* context, IMoniker* left, IMoniker* newlyRunning) PURE;
  STDMETHOD(GetTimeOfLastChange)(IBindCtx* context, IMoniker* left, FILETIME* time) PURE;
  STDMETHOD(Inverse)(IMoniker** inverse) PURE;
  STDMETHOD(CommonPrefixWith)(IMoniker* other, IMoniker** prefix) PURE;
  STDMETHOD(RelativePathTo)(IMoniker* other, IMoniker** path) PURE;
  STDMETHOD(GetDisplayName)(IBindCtx* context, IMoniker* left, LPOLESTR* name) PURE;
  STDMETHOD(ParseDisplayName)(IBindCtx* context, IMoniker* left, LPOLESTR name, ULONG* eaten,
                              IMoniker** out) PURE;
  STDMETHOD(IsSystemMoniker)(DWORD* kind) PURE;
};

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL 0x17

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
STDAPI_(void) CoTaskMemFree(LPVOID pv);
STDAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* ppv);
STDAPI CoInitialize(LPVOID reserved);
STDAPI_(void) CoUninitialize();
STDAPI_(void) CoFreeUnusedLibraries();
STDAPI_(int) StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);
STDAPI_(BSTR) SysAllocString(const OLECHAR* text);
STDAPI_(void) SysFreeString(BSTR text);
STDAPI_(void) VariantInit(VARIANT* value);
// Frees a BSTR value and leaves the value empty.
STDAPI VariantClear(VARIANT* value);
