// The platform records, signatures, codes and IDs as every build sees them. The same numbers
// hold for the SDK headers (win32, win64) and for our own declarations (native,
// which has win64's pointer size), so the two cannot drift apart.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

// Pins the binary contract with the platform, mostly while compiling. Sizes and offsets go through
// one macro, function and method types through a second, and a wrong row stops the build with its
// own expression or name in the message. What remains, the GUIDs and numeric constants, is
// compared at run time by two table-driven tests, which name the row that differs. The flag below
// picks the column of expected numbers in the layout rows, so one list serves both pointer widths.
// The GUID test also leans on the layout rows, because it compares whole records byte by byte.
constexpr bool kPointer64 = sizeof(void*) == 8;
// The layout macro only chooses between two columns. Without this check a build with some other
// pointer width would be measured against the 4-byte column and fail with misleading messages.
static_assert(sizeof(void*) == 4 || kPointer64, "pointers are 4 or 8 bytes");

// One row: a size or offset, its value with 4-byte pointers, with 8-byte pointers.
#define WS_LAYOUT(expr, p32, p64) \
  static_assert((expr) == (kPointer64 ? (p64) : (p32)), #expr " differs from the platform")

// Basic types.
WS_LAYOUT(sizeof(GUID), 16, 16);
// The fields follow each other without a gap: 4 + 2 + 2 + 8 = 16 bytes. The GUID test below relies
// on it, since a byte comparison of whole records would otherwise read padding too.
WS_LAYOUT(offsetof(GUID, Data2), 4, 4);
WS_LAYOUT(offsetof(GUID, Data3), 6, 6);
WS_LAYOUT(offsetof(GUID, Data4), 8, 8);
WS_LAYOUT(sizeof(LARGE_INTEGER), 8, 8);
// The high half sits at the higher address, which matches a 64-bit value on a little-endian
// machine. Swapped halves would keep the size of 8, so only the offset catches them.
WS_LAYOUT(offsetof(LARGE_INTEGER, u.HighPart), 4, 4);
WS_LAYOUT(sizeof(ULARGE_INTEGER), 8, 8);
WS_LAYOUT(offsetof(ULARGE_INTEGER, u.HighPart), 4, 4);
WS_LAYOUT(sizeof(FILETIME), 8, 8);
WS_LAYOUT(sizeof(HRESULT), 4, 4);
// LONG stays 4 bytes in both columns. A native declaration as plain long would fail here on the
// 64-bit systems where long is 8 bytes wide, and every record holding a LONG would shift with it.
WS_LAYOUT(sizeof(LONG), 4, 4);
WS_LAYOUT(sizeof(ULONG), 4, 4);
WS_LAYOUT(sizeof(BOOL), 4, 4);
WS_LAYOUT(sizeof(REFERENCE_TIME), 8, 8);
// DWORD_PTR follows the pointer width, unlike DWORD, so a pointer or handle can pass through it
// whole.
WS_LAYOUT(sizeof(DWORD_PTR), 4, 8);
WS_LAYOUT(sizeof(HANDLE), 4, 8);

// VARIANT: the type and three reserved words, then the value, as wide as two
// pointers.
WS_LAYOUT(sizeof(VARIANT), 16, 24);
WS_LAYOUT(offsetof(VARIANT, vt), 0, 0);
// Four 2-byte words end at 8, where the value begins for either pointer width. Both members start
// at the same offset because they share storage, so vt decides which one may be read. The size is
// 8 + 2 * 4 = 16 or 8 + 2 * 8 = 24.
WS_LAYOUT(offsetof(VARIANT, lVal), 8, 8);
WS_LAYOUT(offsetof(VARIANT, bstrVal), 8, 8);
WS_LAYOUT(sizeof(VARTYPE), 2, 2);

// SECURITY_ATTRIBUTES: the pointer 8-aligned with 8-byte pointers.
WS_LAYOUT(sizeof(SECURITY_ATTRIBUTES), 12, 24);
// A 4-byte length comes first. With 8-byte pointers 4 bytes of padding follow it, the pointer
// takes 8 to 16 and the flag 16 to 20, and the end is rounded up to 24.
WS_LAYOUT(offsetof(SECURITY_ATTRIBUTES, lpSecurityDescriptor), 4, 8);
WS_LAYOUT(offsetof(SECURITY_ATTRIBUTES, bInheritHandle), 8, 16);

// STATSTG: the 64-bit size is 8-aligned after the name pointer and type.
WS_LAYOUT(sizeof(STATSTG), 72, 80);
WS_LAYOUT(offsetof(STATSTG, type), 4, 8);
// With 4-byte pointers the name and type end at 8, already aligned. With 8-byte pointers they end
// at 12, and 4 bytes of padding bring the size field to 16. From here on each offset in the right
// column is 8 more than in the left.
WS_LAYOUT(offsetof(STATSTG, cbSize), 8, 16);
WS_LAYOUT(offsetof(STATSTG, mtime), 16, 24);
// Three 8-byte file times lie between mtime and this field: 16 + 24 = 40, or 24 + 24 = 48. They
// need only 4-byte alignment, so they add no padding.
WS_LAYOUT(offsetof(STATSTG, grfMode), 40, 48);
WS_LAYOUT(offsetof(STATSTG, clsid), 48, 56);
WS_LAYOUT(offsetof(STATSTG, grfStateBits), 64, 72);
WS_LAYOUT(offsetof(STATSTG, reserved), 68, 76);

// AM_MEDIA_TYPE: padding before pUnk and pbFormat with 8-byte pointers.
WS_LAYOUT(sizeof(AM_MEDIA_TYPE), 72, 88);
WS_LAYOUT(offsetof(AM_MEDIA_TYPE, subtype), 16, 16);
WS_LAYOUT(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples), 32, 32);
WS_LAYOUT(offsetof(AM_MEDIA_TYPE, bTemporalCompression), 36, 36);
WS_LAYOUT(offsetof(AM_MEDIA_TYPE, lSampleSize), 40, 40);
WS_LAYOUT(offsetof(AM_MEDIA_TYPE, formattype), 44, 44);
// The format GUID ends at 44 + 16 = 60. A 4-byte pointer fits there, while an 8-byte one moves to
// 64. In the same way cbFormat ends at 76 and pbFormat moves to 80, which gives 88 in all.
WS_LAYOUT(offsetof(AM_MEDIA_TYPE, pUnk), 60, 64);
WS_LAYOUT(offsetof(AM_MEDIA_TYPE, cbFormat), 64, 72);
WS_LAYOUT(offsetof(AM_MEDIA_TYPE, pbFormat), 68, 80);

// WAVEFORMATEX: byte-packed, 18 bytes.
WS_LAYOUT(sizeof(WAVEFORMATEX), 18, 18);
// Alignment 1 is what keeps the size at 18. With natural alignment the 4-byte fields would round
// the record up to 20. It also means that the record may begin at an odd address, so a pointer to
// one promises no alignment.
WS_LAYOUT(alignof(WAVEFORMATEX), 1, 1);
WS_LAYOUT(offsetof(WAVEFORMATEX, nChannels), 2, 2);
WS_LAYOUT(offsetof(WAVEFORMATEX, nSamplesPerSec), 4, 4);
WS_LAYOUT(offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8, 8);
WS_LAYOUT(offsetof(WAVEFORMATEX, nBlockAlign), 12, 12);
WS_LAYOUT(offsetof(WAVEFORMATEX, wBitsPerSample), 14, 14);
WS_LAYOUT(offsetof(WAVEFORMATEX, cbSize), 16, 16);

// WAVEFORMATEXTENSIBLE: byte-packed like WAVEFORMATEX, 40 bytes.
WS_LAYOUT(sizeof(WAVEFORMATEXTENSIBLE), 40, 40);
WS_LAYOUT(alignof(WAVEFORMATEXTENSIBLE), 1, 1);
// The extension starts right at the end of the 18-byte base record, with no padding between. From
// there 2 bytes of Samples, a 4-byte mask and a 16-byte GUID add 22 bytes, which makes 40.
WS_LAYOUT(offsetof(WAVEFORMATEXTENSIBLE, Samples), 18, 18);
WS_LAYOUT(sizeof(WAVEFORMATEXTENSIBLE::Samples), 2, 2);
WS_LAYOUT(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), 20, 20);
WS_LAYOUT(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24, 24);

// AUDIO_STREAM_CONFIG_CAPS.
WS_LAYOUT(sizeof(AUDIO_STREAM_CONFIG_CAPS), 52, 52);
// A 16-byte GUID is followed by nine 4-byte fields: 16 + 9 * 4 = 52. The order matters all the
// more because IAMStreamConfig::GetStreamCaps hands this record over as a plain BYTE pointer,
// where the compiler can't notice a mismatch.
WS_LAYOUT(offsetof(AUDIO_STREAM_CONFIG_CAPS, MinimumChannels), 16, 16);
WS_LAYOUT(offsetof(AUDIO_STREAM_CONFIG_CAPS, MaximumChannels), 20, 20);
WS_LAYOUT(offsetof(AUDIO_STREAM_CONFIG_CAPS, ChannelsGranularity), 24, 24);
WS_LAYOUT(offsetof(AUDIO_STREAM_CONFIG_CAPS, MinimumBitsPerSample), 28, 28);
WS_LAYOUT(offsetof(AUDIO_STREAM_CONFIG_CAPS, MaximumBitsPerSample), 32, 32);
WS_LAYOUT(offsetof(AUDIO_STREAM_CONFIG_CAPS, BitsPerSampleGranularity), 36, 36);
WS_LAYOUT(offsetof(AUDIO_STREAM_CONFIG_CAPS, MinimumSampleFrequency), 40, 40);
WS_LAYOUT(offsetof(AUDIO_STREAM_CONFIG_CAPS, MaximumSampleFrequency), 44, 44);
WS_LAYOUT(offsetof(AUDIO_STREAM_CONFIG_CAPS, SampleFrequencyGranularity), 48, 48);

// ALLOCATOR_PROPERTIES.
WS_LAYOUT(sizeof(ALLOCATOR_PROPERTIES), 16, 16);
// The four fields have the same width, so exchanging two of them would leave the size at 16. The
// offsets are what fix their order.
WS_LAYOUT(offsetof(ALLOCATOR_PROPERTIES, cbBuffer), 4, 4);
WS_LAYOUT(offsetof(ALLOCATOR_PROPERTIES, cbAlign), 8, 8);
WS_LAYOUT(offsetof(ALLOCATOR_PROPERTIES, cbPrefix), 12, 12);

// PIN_INFO and FILTER_INFO: 128-character names.
WS_LAYOUT(sizeof(PIN_DIRECTION), 4, 4);
WS_LAYOUT(sizeof(FILTER_STATE), 4, 4);
WS_LAYOUT(sizeof(PIN_INFO), 264, 272);
// The filter pointer comes first, so the direction follows at 4 or 8 and the name directly after
// it. The name takes 128 * 2 = 256 bytes: 8 + 256 = 264, and 12 + 256 = 268, rounded up to 272 for
// the pointer's alignment. A 4-byte character type would break these rows.
WS_LAYOUT(offsetof(PIN_INFO, dir), 4, 8);
WS_LAYOUT(offsetof(PIN_INFO, achName), 8, 12);
WS_LAYOUT(sizeof(FILTER_INFO), 260, 264);
// Here the name comes first, so the pointer is at 256 in both columns, which is a multiple of 8
// and needs no padding.
WS_LAYOUT(offsetof(FILTER_INFO, pGraph), 256, 256);

// Quality: passed by value to IQualityControl::Notify.
WS_LAYOUT(sizeof(Quality), 24, 24);
// Two 4-byte fields come before two 8-byte times, so each time is naturally aligned and the record
// has no gaps. As it travels by value, its size also decides how a call passes it.
WS_LAYOUT(offsetof(Quality, Proportion), 4, 4);
WS_LAYOUT(offsetof(Quality, Late), 8, 8);
WS_LAYOUT(offsetof(Quality, TimeStamp), 16, 16);

// Filter registration records.
WS_LAYOUT(sizeof(REGPINTYPES), 8, 16);
WS_LAYOUT(offsetof(REGPINTYPES, clsMinorType), 4, 8);
WS_LAYOUT(sizeof(REGFILTERPINS), 36, 56);
// Four 4-byte flags follow the name pointer. With 8-byte pointers they fill 8 to 24, so the next
// pointer needs no padding. The media type count at 40 does need some: it ends at 44 and the list
// pointer after it goes to 48.
WS_LAYOUT(offsetof(REGFILTERPINS, bRendered), 4, 8);
WS_LAYOUT(offsetof(REGFILTERPINS, bOutput), 8, 12);
WS_LAYOUT(offsetof(REGFILTERPINS, bZero), 12, 16);
WS_LAYOUT(offsetof(REGFILTERPINS, bMany), 16, 20);
// Only 4 or 8 bytes are left before the next field, so this is a pointer to a class ID and not the
// 16-byte ID itself. The caller has to keep the ID alive while the record is in use.
WS_LAYOUT(offsetof(REGFILTERPINS, clsConnectsToFilter), 20, 24);
WS_LAYOUT(offsetof(REGFILTERPINS, strConnectsToPin), 24, 32);
WS_LAYOUT(offsetof(REGFILTERPINS, nMediaTypes), 28, 40);
WS_LAYOUT(offsetof(REGFILTERPINS, lpMediaType), 32, 48);
WS_LAYOUT(sizeof(REGPINMEDIUM), 24, 24);
// The medium's GUID is stored in the record itself, 16 bytes, followed by two 4-byte numbers. With
// no pointer inside, both columns agree.
WS_LAYOUT(offsetof(REGPINMEDIUM, dw1), 16, 16);
WS_LAYOUT(offsetof(REGPINMEDIUM, dw2), 20, 20);
WS_LAYOUT(sizeof(REGFILTERPINS2), 28, 48);
// Three 4-byte fields open the record and end at 12. With 8-byte pointers the type list moves to
// 16, and the medium count at 24 again leaves 4 bytes of padding before the list at 32.
WS_LAYOUT(offsetof(REGFILTERPINS2, cInstances), 4, 4);
WS_LAYOUT(offsetof(REGFILTERPINS2, nMediaTypes), 8, 8);
WS_LAYOUT(offsetof(REGFILTERPINS2, lpMediaType), 12, 16);
WS_LAYOUT(offsetof(REGFILTERPINS2, nMediums), 16, 24);
WS_LAYOUT(offsetof(REGFILTERPINS2, lpMedium), 20, 32);
WS_LAYOUT(offsetof(REGFILTERPINS2, clsPinCategory), 24, 40);
// REGFILTER2: the version-1 and version-2 pin lists share storage.
WS_LAYOUT(sizeof(REGFILTER2), 16, 24);
WS_LAYOUT(offsetof(REGFILTER2, dwMerit), 4, 4);
WS_LAYOUT(offsetof(REGFILTER2, cPins), 8, 8);
WS_LAYOUT(offsetof(REGFILTER2, rgPins), 12, 16);
// Same offsets as cPins and rgPins above. The count and pointer can be read through either pair,
// so the version field at the start has to say which kind of pin record the pointer leads to.
WS_LAYOUT(offsetof(REGFILTER2, cPins2), 8, 8);
WS_LAYOUT(offsetof(REGFILTER2, rgPins2), 12, 16);

// Interfaces hold nothing but their table pointer.
WS_LAYOUT(sizeof(IMediaFilter), 4, 8);
// A data member, or a second base with a table of its own, would make an interface larger than one
// pointer. The size says nothing about the order of the methods within the table, so a reordering
// isn't caught by these rows.
WS_LAYOUT(sizeof(IBaseFilter), 4, 8);
WS_LAYOUT(sizeof(IAMovieSetup), 4, 8);
WS_LAYOUT(sizeof(IPin), 4, 8);
WS_LAYOUT(sizeof(IQualityControl), 4, 8);
WS_LAYOUT(sizeof(IEnumPins), 4, 8);
WS_LAYOUT(sizeof(IEnumMediaTypes), 4, 8);
WS_LAYOUT(sizeof(IMemInputPin), 4, 8);
WS_LAYOUT(sizeof(IMemAllocator), 4, 8);
WS_LAYOUT(sizeof(IMediaSample), 4, 8);
WS_LAYOUT(sizeof(IReferenceClock), 4, 8);
WS_LAYOUT(sizeof(IFilterMapper), 4, 8);
WS_LAYOUT(sizeof(IFilterMapper2), 4, 8);
WS_LAYOUT(sizeof(IFilterGraph), 4, 8);
WS_LAYOUT(sizeof(IMediaEventSink), 4, 8);
WS_LAYOUT(sizeof(IKsPropertySet), 4, 8);
WS_LAYOUT(sizeof(IAMStreamConfig), 4, 8);
WS_LAYOUT(sizeof(IAMBufferNegotiation), 4, 8);
WS_LAYOUT(sizeof(IAMLatency), 4, 8);
// Stays at one pointer although it derives from IAMLatency, since single inheritance extends the
// base's table instead of adding another.
WS_LAYOUT(sizeof(IAMPushSource), 4, 8);
WS_LAYOUT(sizeof(IAMFilterMiscFlags), 4, 8);
WS_LAYOUT(sizeof(IMoniker), 4, 8);
WS_LAYOUT(sizeof(IPropertyBag), 4, 8);
WS_LAYOUT(sizeof(IPersistPropertyBag), 4, 8);

#undef WS_LAYOUT

// One row: a function or method and its type, as the platform declares it.
#define WS_SIGNATURE(name, type)                            \
  static_assert(std::is_same<decltype(&name), type>::value, \
                #name " has another signature than the platform's")

// Kernel objects.
WS_SIGNATURE(CloseHandle, BOOL(WINAPI*)(HANDLE));
// The types must be identical, not merely convertible, so a changed constness, width or return
// type fails. The calling convention is part of the type where the target distinguishes
// conventions, as 32-bit x86 does.
WS_SIGNATURE(GetCurrentProcessId, DWORD(WINAPI*)());
WS_SIGNATURE(GetCurrentThreadId, DWORD(WINAPI*)());
WS_SIGNATURE(WaitForSingleObject, DWORD(WINAPI*)(HANDLE, DWORD));
WS_SIGNATURE(WaitForMultipleObjects, DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD));
WS_SIGNATURE(Sleep, void(WINAPI*)(DWORD));
// The two BOOLs are the manual-reset flag and then the initial state. Parameters of equal type
// look alike to this check, so it can't tell their order.
WS_SIGNATURE(CreateEventW, HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR));
WS_SIGNATURE(OpenEventW, HANDLE(WINAPI*)(DWORD, BOOL, LPCWSTR));
WS_SIGNATURE(SetEvent, BOOL(WINAPI*)(HANDLE));
WS_SIGNATURE(ResetEvent, BOOL(WINAPI*)(HANDLE));
WS_SIGNATURE(CreateMutexW, HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR));
WS_SIGNATURE(ReleaseMutex, BOOL(WINAPI*)(HANDLE));
WS_SIGNATURE(CreateThread, HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                           LPVOID, DWORD, LPDWORD));
// The CreateThread row uses this alias by name and would match whatever the alias stood for.
// Spelling the type out here fixes what a thread function must look like: a DWORD result, WINAPI,
// one pointer argument.
static_assert(std::is_same<LPTHREAD_START_ROUTINE, DWORD(WINAPI*)(LPVOID)>::value,
              "LPTHREAD_START_ROUTINE differs from the platform's");
WS_SIGNATURE(GetExitCodeThread, BOOL(WINAPI*)(HANDLE, LPDWORD));
WS_SIGNATURE(CreateFileMappingW,
             HANDLE(WINAPI*)(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCWSTR));
WS_SIGNATURE(OpenFileMappingW, HANDLE(WINAPI*)(DWORD, BOOL, LPCWSTR));
WS_SIGNATURE(MapViewOfFile, LPVOID(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, SIZE_T));
// Takes a pointer to const, so a view held through a read-only pointer can be unmapped without a
// cast.
WS_SIGNATURE(UnmapViewOfFile, BOOL(WINAPI*)(LPCVOID));
WS_SIGNATURE(QueryPerformanceCounter, BOOL(WINAPI*)(LARGE_INTEGER*));
WS_SIGNATURE(QueryPerformanceFrequency, BOOL(WINAPI*)(LARGE_INTEGER*));
WS_SIGNATURE(OutputDebugStringA, void(WINAPI*)(LPCSTR));

// Events to the graph.
WS_SIGNATURE(IMediaEventSink::Notify,
             HRESULT (STDMETHODCALLTYPE IMediaEventSink::*)(LONG, LONG_PTR, LONG_PTR));

// Capture-device interfaces.
WS_SIGNATURE(IKsPropertySet::Set,
             HRESULT (STDMETHODCALLTYPE IKsPropertySet::*)(REFGUID, DWORD, LPVOID, DWORD, LPVOID,
                                                           DWORD));
// Differs from Set by the last parameter, through which the call reports how many bytes it wrote.
WS_SIGNATURE(IKsPropertySet::Get,
             HRESULT (STDMETHODCALLTYPE IKsPropertySet::*)(REFGUID, DWORD, LPVOID, DWORD, LPVOID,
                                                           DWORD, DWORD*));
WS_SIGNATURE(IKsPropertySet::QuerySupported,
             HRESULT (STDMETHODCALLTYPE IKsPropertySet::*)(REFGUID, DWORD, DWORD*));
WS_SIGNATURE(IAMStreamConfig::SetFormat,
             HRESULT (STDMETHODCALLTYPE IAMStreamConfig::*)(AM_MEDIA_TYPE*));
// The double pointer marks a record allocated by the callee. By COM convention the caller then
// frees both the record and its format block.
WS_SIGNATURE(IAMStreamConfig::GetFormat,
             HRESULT (STDMETHODCALLTYPE IAMStreamConfig::*)(AM_MEDIA_TYPE**));
WS_SIGNATURE(IAMStreamConfig::GetNumberOfCapabilities,
             HRESULT (STDMETHODCALLTYPE IAMStreamConfig::*)(int*, int*));
// The record arrives through a double pointer, but the capabilities go into a buffer supplied by
// the caller. That buffer is untyped, and GetNumberOfCapabilities reports the size it needs.
WS_SIGNATURE(IAMStreamConfig::GetStreamCaps,
             HRESULT (STDMETHODCALLTYPE IAMStreamConfig::*)(int, AM_MEDIA_TYPE**, BYTE*));
WS_SIGNATURE(IAMBufferNegotiation::SuggestAllocatorProperties,
             HRESULT (STDMETHODCALLTYPE IAMBufferNegotiation::*)(const ALLOCATOR_PROPERTIES*));
WS_SIGNATURE(IAMBufferNegotiation::GetAllocatorProperties,
             HRESULT (STDMETHODCALLTYPE IAMBufferNegotiation::*)(ALLOCATOR_PROPERTIES*));
WS_SIGNATURE(IAMLatency::GetLatency, HRESULT (STDMETHODCALLTYPE IAMLatency::*)(REFERENCE_TIME*));
// GetLatency is checked on IAMLatency, which declares it, because a pointer to an inherited method
// has the base's type. This line ties the two interfaces together, so the row above covers
// IAMPushSource as well.
static_assert(std::is_base_of<IAMLatency, IAMPushSource>::value, "IAMPushSource is an IAMLatency");
WS_SIGNATURE(IAMPushSource::GetPushSourceFlags,
             HRESULT (STDMETHODCALLTYPE IAMPushSource::*)(ULONG*));
WS_SIGNATURE(IAMPushSource::SetPushSourceFlags,
             HRESULT (STDMETHODCALLTYPE IAMPushSource::*)(ULONG));
WS_SIGNATURE(IAMPushSource::SetStreamOffset,
             HRESULT (STDMETHODCALLTYPE IAMPushSource::*)(REFERENCE_TIME));
WS_SIGNATURE(IAMPushSource::GetStreamOffset,
             HRESULT (STDMETHODCALLTYPE IAMPushSource::*)(REFERENCE_TIME*));
WS_SIGNATURE(IAMPushSource::GetMaxStreamOffset,
             HRESULT (STDMETHODCALLTYPE IAMPushSource::*)(REFERENCE_TIME*));
WS_SIGNATURE(IAMPushSource::SetMaxStreamOffset,
             HRESULT (STDMETHODCALLTYPE IAMPushSource::*)(REFERENCE_TIME));
// Returns the flags themselves and not an HRESULT, unlike the other interface methods checked
// here. Testing the result with SUCCEEDED or FAILED would be meaningless.
WS_SIGNATURE(IAMFilterMiscFlags::GetMiscFlags, ULONG (STDMETHODCALLTYPE IAMFilterMiscFlags::*)());

#undef WS_SIGNATURE

// GUID in its registry text form, laid out as in memory (first three fields
// little-endian).
GUID GuidFromText(const char* text) {
  // The %x conversions store through unsigned int pointers, so the 2-byte and 1-byte fields are
  // read into full-width variables first. Scanning straight into the GUID would write past the
  // narrow fields.
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  // The widths split the digits where no dash does: the last two groups are read as eight separate
  // bytes. For IID_IPin this gives d1 = 0x56A86891, d2 = 0x0AD4, d3 = 0x11CE, then b = B0, 3A, 00,
  // 20, AF, 0B, A7, 70.
  std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
              &b[3], &b[4], &b[5], &b[6], &b[7]);
  GUID g = {};
  // Assigned as numbers, the first three fields take the machine's byte order. On a little-endian
  // machine 0x56A86891 lies in memory as 91 68 A8 56.
  g.Data1 = d1;
  g.Data2 = static_cast<WORD>(d2);
  g.Data3 = static_cast<WORD>(d3);
  // These eight bytes keep the order of the text, since single bytes have no byte order to apply.
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(b[i]);
  return g;
}

// Each row pairs a constant with its text form, and the text is turned into a GUID by
// GuidFromText. A new ID needs only a new row, with the text in braces and dashes as the scan
// format expects.
TEST(PlatformIds, HaveThePublishedValues) {
  const struct {
    const char* name;
    // A reference, so the comparison reads the very constant the program links against and not a
    // copy of it.
    const GUID& id;
    // Serves twice: parsed for the expected value, and printed as it stands when the row fails.
    const char* text;
  } cases[] = {
      {"GUID_NULL", GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
      // COM core.
      {"IID_IUnknown", IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {"IID_IClassFactory", IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
      {"IID_ISequentialStream", IID_ISequentialStream, "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}"},
      {"IID_IStream", IID_IStream, "{0000000C-0000-0000-C000-000000000046}"},
      {"IID_IPersist", IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"},
      {"IID_IPersistStream", IID_IPersistStream, "{00000109-0000-0000-C000-000000000046}"},
      {"IID_IMoniker", IID_IMoniker, "{0000000F-0000-0000-C000-000000000046}"},
      {"IID_IPropertyBag", IID_IPropertyBag, "{55272A00-42CB-11CE-8135-00AA004BB851}"},
      {"IID_IPersistPropertyBag", IID_IPersistPropertyBag,
       "{37D84F60-42CB-11CE-8135-00AA004BB851}"},
      {"IID_IErrorLog", IID_IErrorLog, "{3127CA40-446E-11CE-8135-00AA004BB851}"},
      // Streaming-graph interfaces.
      {"IID_IMediaFilter", IID_IMediaFilter, "{56A86899-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IBaseFilter", IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IAMovieSetup", IID_IAMovieSetup, "{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}"},
      {"IID_IPin", IID_IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IQualityControl", IID_IQualityControl, "{56A868A5-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IEnumPins", IID_IEnumPins, "{56A86892-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IEnumMediaTypes", IID_IEnumMediaTypes, "{89C31040-846B-11CE-97D3-00AA0055595A}"},
      {"IID_IMemInputPin", IID_IMemInputPin, "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IMemAllocator", IID_IMemAllocator, "{56A8689C-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IMediaSample", IID_IMediaSample, "{56A8689A-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IReferenceClock", IID_IReferenceClock, "{56A86897-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IFilterMapper", IID_IFilterMapper, "{56A868A3-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IFilterMapper2", IID_IFilterMapper2, "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}"},
      {"IID_IFilterGraph", IID_IFilterGraph, "{56A8689F-0AD4-11CE-B03A-0020AF0BA770}"},
      {"IID_IMediaEventSink", IID_IMediaEventSink, "{56A868A2-0AD4-11CE-B03A-0020AF0BA770}"},
      // Classes and categories.
      {"CLSID_MemoryAllocator", CLSID_MemoryAllocator, "{1E651CC0-B199-11D0-8212-00C04FC32C45}"},
      {"CLSID_FilterMapper", CLSID_FilterMapper, "{E436EBB2-524F-11CE-9F53-0020AF0BA770}"},
      {"CLSID_FilterMapper2", CLSID_FilterMapper2, "{CDA42200-BD88-11D0-BD4E-00A0C911CE86}"},
      {"CLSID_LegacyAmFilterCategory", CLSID_LegacyAmFilterCategory,
       "{083863F1-70DE-11D0-BD40-00A0C911CE86}"},
      // Media types, subtypes and formats.
      {"MEDIATYPE_Audio", MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
      {"MEDIATYPE_Video", MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
      {"MEDIASUBTYPE_PCM", MEDIASUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"},
      {"MEDIASUBTYPE_IEEE_FLOAT", MEDIASUBTYPE_IEEE_FLOAT,
       "{00000003-0000-0010-8000-00AA00389B71}"},
      {"FORMAT_WaveFormatEx", FORMAT_WaveFormatEx, "{05589F81-C356-11CE-BF01-00AA0055595A}"},
      {"FORMAT_None", FORMAT_None, "{0F6417D6-C318-11D0-A43F-00A0C9223196}"},
      // Capture devices: interfaces, classes, categories and sub-formats.
      {"IID_IKsPropertySet", IID_IKsPropertySet, "{31EFAC30-515C-11D0-A9AA-00AA0061BE93}"},
      {"IID_IAMStreamConfig", IID_IAMStreamConfig, "{C6E13340-30AC-11D0-A18C-00A0C9118956}"},
      {"IID_IAMBufferNegotiation", IID_IAMBufferNegotiation,
       "{56ED71A0-AF5F-11D0-B3F0-00AA003761C5}"},
      {"IID_IAMLatency", IID_IAMLatency, "{62EA93BA-EC62-11D2-B770-00C04FB6BD3D}"},
      {"IID_IAMPushSource", IID_IAMPushSource, "{F185FE76-E64E-11D2-B76E-00C04FB6BD3D}"},
      {"IID_IAMFilterMiscFlags", IID_IAMFilterMiscFlags, "{2DD74950-A890-11D1-ABE8-00A0C905F375}"},
      {"CLSID_SystemClock", CLSID_SystemClock, "{E436EBB1-524F-11CE-9F53-0020AF0BA770}"},
      {"CLSID_AudioInputDeviceCategory", CLSID_AudioInputDeviceCategory,
       "{33D9A762-90C8-11D0-BD43-00A0C911CE86}"},
      {"AMPROPSETID_Pin", AMPROPSETID_Pin, "{9B00F101-1567-11D1-B3F1-00AA003761C5}"},
      {"PIN_CATEGORY_CAPTURE", PIN_CATEGORY_CAPTURE, "{FB6C4281-0353-11D1-905F-0000C0CC16BA}"},
      {"PIN_CATEGORY_PREVIEW", PIN_CATEGORY_PREVIEW, "{FB6C4282-0353-11D1-905F-0000C0CC16BA}"},
      {"KSDATAFORMAT_SUBTYPE_PCM", KSDATAFORMAT_SUBTYPE_PCM,
       "{00000001-0000-0010-8000-00AA00389B71}"},
      {"KSDATAFORMAT_SUBTYPE_IEEE_FLOAT", KSDATAFORMAT_SUBTYPE_IEEE_FLOAT,
       "{00000003-0000-0010-8000-00AA00389B71}"},
  };
  for (const auto& c : cases) {
    const GUID expected = GuidFromText(c.text);
    // Compares all 16 bytes at once, which is valid because the layout rows above rule out
    // padding. EXPECT lets the loop go on after a mismatch, so one run reports every wrong ID.
    EXPECT_EQ(0, std::memcmp(&c.id, &expected, sizeof(GUID))) << c.name << " is not " << c.text;
  }
}

// Guards the sign of the constants as well as their bits, because both columns are widened to 64
// bits before they are compared.
TEST(PlatformCodes, HaveThePublishedValues) {
  const struct {
    const char* name;
    // Wide enough for negative HRESULTs and for unsigned 32-bit values alike. VFW_E_NOT_FOUND must
    // arrive as -2147220970; declared unsigned it would be 2147746326 and fail. INFINITE must
    // arrive as 4294967295; declared as a signed -1 it would fail too.
    long long actual;
    // Failure codes are written with a cast to int32_t, which makes them negative, while unsigned
    // constants such as WAIT_FAILED are written without one. A new row must follow the signedness
    // of its constant. INVALID_HANDLE_VALUE goes through intptr_t, so that it is -1 for either
    // pointer width.
    long long expected;
  } cases[] = {
      // Success codes.
      {"VFW_S_NO_MORE_ITEMS", VFW_S_NO_MORE_ITEMS, 0x00040103},
      {"VFW_S_STATE_INTERMEDIATE", VFW_S_STATE_INTERMEDIATE, 0x00040237},
      {"VFW_S_CANT_CUE", VFW_S_CANT_CUE, 0x00040268},
      // Failure codes: negative as HRESULTs.
      {"VFW_E_ENUM_OUT_OF_SYNC", VFW_E_ENUM_OUT_OF_SYNC, (int32_t)0x80040203},
      {"VFW_E_ALREADY_CONNECTED", VFW_E_ALREADY_CONNECTED, (int32_t)0x80040204},
      {"VFW_E_NO_ACCEPTABLE_TYPES", VFW_E_NO_ACCEPTABLE_TYPES, (int32_t)0x80040207},
      {"VFW_E_INVALID_DIRECTION", VFW_E_INVALID_DIRECTION, (int32_t)0x80040208},
      {"VFW_E_NOT_CONNECTED", VFW_E_NOT_CONNECTED, (int32_t)0x80040209},
      {"VFW_E_NO_ALLOCATOR", VFW_E_NO_ALLOCATOR, (int32_t)0x8004020A},
      {"VFW_E_BUFFER_OVERFLOW", VFW_E_BUFFER_OVERFLOW, (int32_t)0x8004020D},
      {"VFW_E_BADALIGN", VFW_E_BADALIGN, (int32_t)0x8004020E},
      {"VFW_E_ALREADY_COMMITTED", VFW_E_ALREADY_COMMITTED, (int32_t)0x8004020F},
      {"VFW_E_BUFFERS_OUTSTANDING", VFW_E_BUFFERS_OUTSTANDING, (int32_t)0x80040210},
      {"VFW_E_NOT_COMMITTED", VFW_E_NOT_COMMITTED, (int32_t)0x80040211},
      {"VFW_E_SAMPLE_TIME_NOT_SET", VFW_E_SAMPLE_TIME_NOT_SET, (int32_t)0x80040249},
      {"VFW_E_MEDIA_TIME_NOT_SET", VFW_E_MEDIA_TIME_NOT_SET, (int32_t)0x80040251},
      {"VFW_S_NO_STOP_TIME", VFW_S_NO_STOP_TIME, 0x00040270},
      {"VFW_E_SIZENOTSET", VFW_E_SIZENOTSET, (int32_t)0x80040212},
      {"VFW_E_NO_CLOCK", VFW_E_NO_CLOCK, (int32_t)0x80040213},
      {"VFW_E_NOT_FOUND", VFW_E_NOT_FOUND, (int32_t)0x80040216},
      {"VFW_E_NOT_STOPPED", VFW_E_NOT_STOPPED, (int32_t)0x80040224},
      {"VFW_E_WRONG_STATE", VFW_E_WRONG_STATE, (int32_t)0x80040227},
      {"VFW_E_TYPE_NOT_ACCEPTED", VFW_E_TYPE_NOT_ACCEPTED, (int32_t)0x8004022A},
      {"VFW_E_INVALID_FILE_FORMAT", VFW_E_INVALID_FILE_FORMAT, (int32_t)0x8004022F},
      {"VFW_E_INVALIDMEDIATYPE", VFW_E_INVALIDMEDIATYPE, (int32_t)0x80040200},
      {"E_PROP_ID_UNSUPPORTED", E_PROP_ID_UNSUPPORTED, (int32_t)0x80070490},
      {"E_PROP_SET_UNSUPPORTED", E_PROP_SET_UNSUPPORTED, (int32_t)0x80070492},
      {"DISP_E_TYPEMISMATCH", DISP_E_TYPEMISMATCH, (int32_t)0x80020005},
      // Win32 error codes.
      {"ERROR_SUCCESS", ERROR_SUCCESS, 0},
      {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND, 2},
      {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED, 5},
      {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE, 6},
      {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY, 8},
      {"ERROR_DEV_NOT_EXIST", ERROR_DEV_NOT_EXIST, 55},
      {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER, 87},
      {"ERROR_BUSY", ERROR_BUSY, 170},
      {"ERROR_ALREADY_EXISTS", ERROR_ALREADY_EXISTS, 183},
      {"ERROR_NOT_OWNER", ERROR_NOT_OWNER, 288},
      {"ERROR_INVALID_ADDRESS", ERROR_INVALID_ADDRESS, 487},
      {"ERROR_POSSIBLE_DEADLOCK", ERROR_POSSIBLE_DEADLOCK, 1131},
      {"ERROR_TIMEOUT", ERROR_TIMEOUT, 1460},
      // Waits, rights and protections of kernel objects.
      {"INVALID_HANDLE_VALUE", (intptr_t)INVALID_HANDLE_VALUE, -1},
      {"INFINITE", INFINITE, 0xFFFFFFFF},
      {"WAIT_OBJECT_0", WAIT_OBJECT_0, 0},
      {"WAIT_ABANDONED", WAIT_ABANDONED, 0x80},
      {"WAIT_ABANDONED_0", WAIT_ABANDONED_0, 0x80},
      {"WAIT_TIMEOUT", WAIT_TIMEOUT, 258},
      {"WAIT_FAILED", WAIT_FAILED, 0xFFFFFFFF},
      {"MAXIMUM_WAIT_OBJECTS", MAXIMUM_WAIT_OBJECTS, 64},
      {"STILL_ACTIVE", STILL_ACTIVE, 0x103},
      {"SYNCHRONIZE", SYNCHRONIZE, 0x00100000},
      {"STANDARD_RIGHTS_REQUIRED", STANDARD_RIGHTS_REQUIRED, 0x000F0000},
      {"EVENT_MODIFY_STATE", EVENT_MODIFY_STATE, 0x2},
      {"EVENT_ALL_ACCESS", EVENT_ALL_ACCESS, 0x1F0003},
      {"SECTION_ALL_ACCESS", SECTION_ALL_ACCESS, 0xF001F},
      {"FILE_MAP_WRITE", FILE_MAP_WRITE, 0x2},
      {"FILE_MAP_READ", FILE_MAP_READ, 0x4},
      {"FILE_MAP_ALL_ACCESS", FILE_MAP_ALL_ACCESS, 0xF001F},
      {"PAGE_READWRITE", PAGE_READWRITE, 0x4},
      // Enumerations and flags.
      {"EC_ERRORABORT", EC_ERRORABORT, 0x03},
      {"State_Stopped", State_Stopped, 0},
      {"State_Paused", State_Paused, 1},
      {"State_Running", State_Running, 2},
      {"PINDIR_INPUT", PINDIR_INPUT, 0},
      {"PINDIR_OUTPUT", PINDIR_OUTPUT, 1},
      {"WAVE_FORMAT_PCM", WAVE_FORMAT_PCM, 1},
      {"WAVE_FORMAT_IEEE_FLOAT", WAVE_FORMAT_IEEE_FLOAT, 3},
      {"WAVE_FORMAT_EXTENSIBLE", WAVE_FORMAT_EXTENSIBLE, 0xFFFE},
      {"SPEAKER_FRONT_LEFT", SPEAKER_FRONT_LEFT, 0x1},
      {"SPEAKER_FRONT_RIGHT", SPEAKER_FRONT_RIGHT, 0x2},
      {"SPEAKER_FRONT_CENTER", SPEAKER_FRONT_CENTER, 0x4},
      {"SPEAKER_LOW_FREQUENCY", SPEAKER_LOW_FREQUENCY, 0x8},
      {"SPEAKER_BACK_LEFT", SPEAKER_BACK_LEFT, 0x10},
      {"SPEAKER_BACK_RIGHT", SPEAKER_BACK_RIGHT, 0x20},
      {"SPEAKER_FRONT_LEFT_OF_CENTER", SPEAKER_FRONT_LEFT_OF_CENTER, 0x40},
      {"SPEAKER_FRONT_RIGHT_OF_CENTER", SPEAKER_FRONT_RIGHT_OF_CENTER, 0x80},
      {"SPEAKER_BACK_CENTER", SPEAKER_BACK_CENTER, 0x100},
      {"SPEAKER_SIDE_LEFT", SPEAKER_SIDE_LEFT, 0x200},
      {"SPEAKER_SIDE_RIGHT", SPEAKER_SIDE_RIGHT, 0x400},
      {"SPEAKER_TOP_CENTER", SPEAKER_TOP_CENTER, 0x800},
      {"SPEAKER_TOP_FRONT_LEFT", SPEAKER_TOP_FRONT_LEFT, 0x1000},
      {"SPEAKER_TOP_FRONT_CENTER", SPEAKER_TOP_FRONT_CENTER, 0x2000},
      {"SPEAKER_TOP_FRONT_RIGHT", SPEAKER_TOP_FRONT_RIGHT, 0x4000},
      {"SPEAKER_TOP_BACK_LEFT", SPEAKER_TOP_BACK_LEFT, 0x8000},
      {"SPEAKER_TOP_BACK_CENTER", SPEAKER_TOP_BACK_CENTER, 0x10000},
      {"SPEAKER_TOP_BACK_RIGHT", SPEAKER_TOP_BACK_RIGHT, 0x20000},
      {"KSPROPERTY_SUPPORT_GET", KSPROPERTY_SUPPORT_GET, 1},
      {"KSPROPERTY_SUPPORT_SET", KSPROPERTY_SUPPORT_SET, 2},
      {"AMPROPERTY_PIN_CATEGORY", AMPROPERTY_PIN_CATEGORY, 0},
      {"AMPROPERTY_PIN_MEDIUM", AMPROPERTY_PIN_MEDIUM, 1},
      {"AM_FILTER_MISC_FLAGS_IS_RENDERER", AM_FILTER_MISC_FLAGS_IS_RENDERER, 0x1},
      {"AM_FILTER_MISC_FLAGS_IS_SOURCE", AM_FILTER_MISC_FLAGS_IS_SOURCE, 0x2},
      {"AM_PUSHSOURCECAPS_INTERNAL_RM", AM_PUSHSOURCECAPS_INTERNAL_RM, 0x1},
      {"AM_PUSHSOURCECAPS_NOT_LIVE", AM_PUSHSOURCECAPS_NOT_LIVE, 0x2},
      {"AM_PUSHSOURCECAPS_PRIVATE_CLOCK", AM_PUSHSOURCECAPS_PRIVATE_CLOCK, 0x4},
      {"AM_PUSHSOURCEREQS_USE_STREAM_CLOCK", AM_PUSHSOURCEREQS_USE_STREAM_CLOCK, 0x10000},
      {"AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN", AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN, 0x20000},
      {"MERIT_PREFERRED", MERIT_PREFERRED, 0x800000},
      {"MERIT_NORMAL", MERIT_NORMAL, 0x600000},
      {"MERIT_UNLIKELY", MERIT_UNLIKELY, 0x400000},
      {"MERIT_DO_NOT_USE", MERIT_DO_NOT_USE, 0x200000},
      {"REG_PINFLAG_B_ZERO", REG_PINFLAG_B_ZERO, 0x1},
      {"REG_PINFLAG_B_RENDERER", REG_PINFLAG_B_RENDERER, 0x2},
      {"REG_PINFLAG_B_MANY", REG_PINFLAG_B_MANY, 0x4},
      {"REG_PINFLAG_B_OUTPUT", REG_PINFLAG_B_OUTPUT, 0x8},
      {"AM_GBF_PREVFRAMESKIPPED", AM_GBF_PREVFRAMESKIPPED, 1},
      {"AM_GBF_NOTASYNCPOINT", AM_GBF_NOTASYNCPOINT, 2},
      {"AM_GBF_NOWAIT", AM_GBF_NOWAIT, 4},
      {"MAX_PIN_NAME", MAX_PIN_NAME, 128},
      {"MAX_FILTER_NAME", MAX_FILTER_NAME, 128},
      // Registry values and views, and the automation types of property bags.
      {"REG_SZ", REG_SZ, 1},
      {"REG_DWORD", REG_DWORD, 4},
      {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, 0x1},
      {"KEY_SET_VALUE", KEY_SET_VALUE, 0x2},
      {"KEY_WOW64_64KEY", KEY_WOW64_64KEY, 0x100},
      {"KEY_WOW64_32KEY", KEY_WOW64_32KEY, 0x200},
      {"VT_EMPTY", VT_EMPTY, 0},
      {"VT_I4", VT_I4, 3},
      {"VT_R8", VT_R8, 5},
      {"VT_BSTR", VT_BSTR, 8},
  };
  // Combined rights are checked as final numbers, not rebuilt from their parts. EVENT_ALL_ACCESS,
  // for example, is 0x000F0000 + 0x00100000 + 0x3 = 0x1F0003, so a wrong part shows up in the sum
  // as well as in its own row.
  for (const auto& c : cases) {
    // The values are printed in decimal on failure, so the name is what leads back to the row. The
    // remaining rows are still checked.
    EXPECT_EQ(c.expected, c.actual) << c.name;
  }
}

}  // namespace
