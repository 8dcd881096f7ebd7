// Basic Windows types, calling-convention macros and HRESULT codes for the Linux
// build. Widths follow Windows (LLP64): LONG and ULONG are 32 bits even where the
// C long is 64.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Gives non-Windows builds the fixed-width types, the macros that COM interfaces are declared
// with, GUID comparison and the result codes that the other native headers build on. Results come
// in two forms: Win32 codes, where 0 is success, and HRESULTs, where the sign decides.
// HRESULT_FROM_WIN32 turns the first into the second, and SUCCEEDED and FAILED read only the
// second.
typedef int32_t HRESULT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef int32_t INT;
typedef uint32_t UINT;
typedef uint32_t UINT32;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint8_t BYTE;
typedef char CHAR;
// Not wchar_t, which is 32 bits on Linux; platform.h asserts the 2-byte size and builds matching
// u"" literals with WS_TEXT.
typedef char16_t WCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t REFERENCE_TIME;
typedef void* HANDLE;
typedef void* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t LONG_PTR;
typedef size_t SIZE_T;

#define TRUE 1
#define FALSE 0

#define STDMETHODCALLTYPE
#define WINAPI
#define STDAPICALLTYPE
// The parameter list follows the macro: STDMETHOD(Foo)(LONG n) PURE; becomes virtual HRESULT
// Foo(LONG n) = 0;
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE
#define PURE = 0

// The halves overlay QuadPart in little-endian order: QuadPart 0x100000002 reads as HighPart 1 and
// LowPart 2.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// The fields add up to 16 bytes (4 + 2 + 2 + 8) with no padding, which the bytewise comparison in
// IsEqualGUID depends on.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;
typedef CLSID* LPCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

// Tests the sign bit alone, so S_FALSE (1) counts as success; comparing with S_OK would miss it.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Goes through uint32_t so that codes with the top bit set turn negative: 0x80004005 becomes
// -2147467259.
#define MAKE_WS_HRESULT(v) ((HRESULT)(uint32_t)(v))

#define S_OK MAKE_WS_HRESULT(0x00000000)
#define S_FALSE MAKE_WS_HRESULT(0x00000001)
#define E_NOTIMPL MAKE_WS_HRESULT(0x80004001)
#define E_NOINTERFACE MAKE_WS_HRESULT(0x80004002)
#define E_POINTER MAKE_WS_HRESULT(0x80004003)
#define E_ABORT MAKE_WS_HRESULT(0x80004004)
#define E_FAIL MAKE_WS_HRESULT(0x80004005)
#define E_UNEXPECTED MAKE_WS_HRESULT(0x8000FFFF)
#define E_ACCESSDENIED MAKE_WS_HRESULT(0x80070005)
#define E_HANDLE MAKE_WS_HRESULT(0x80070006)
#define E_OUTOFMEMORY MAKE_WS_HRESULT(0x8007000E)
#define E_INVALIDARG MAKE_WS_HRESULT(0x80070057)
#define CLASS_E_NOAGGREGATION MAKE_WS_HRESULT(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE MAKE_WS_HRESULT(0x80040111)
#define REGDB_E_CLASSNOTREG MAKE_WS_HRESULT(0x80040154)
#define STG_E_READFAULT MAKE_WS_HRESULT(0x8003001E)
#define STG_E_WRITEFAULT MAKE_WS_HRESULT(0x8003001D)
#define STG_E_MEDIUMFULL MAKE_WS_HRESULT(0x80030070)
#define STG_E_INVALIDFUNCTION MAKE_WS_HRESULT(0x80030001)

#define FACILITY_WIN32 7
// Keeps the low 16 bits and adds facility 7 and the failure bit: ERROR_BUSY (170, 0xAA) gives
// 0x800700AA. Pass only Win32 codes: an HRESULT such as 0x80004005 would come out as 0x80074005.
inline HRESULT HRESULT_FROM_WIN32(unsigned long code) {
  return code == 0 ? S_OK : (HRESULT)((code & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Win32 error codes the system meets.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_DEV_NOT_EXIST 55L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOT_OWNER 288L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_KEY_DELETED 1018L
#define ERROR_POSSIBLE_DEADLOCK 1131L
// Wrapped by HRESULT_FROM_WIN32, 1460 (0x5B4) becomes 0x800705B4.
#define ERROR_TIMEOUT 1460L
