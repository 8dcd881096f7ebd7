// Stands in for the platform's filter mappers: fake IFilterMapper2 and IFilterMapper
// objects over one in-memory table of registered filters, recording every call
// with its arguments and failing on request. Tests own the fakes and put them in
// the COM class table with CreatorFor; the fakes never delete themselves, so their
// reference counts can be checked afterwards (1 while only the test holds one).
// A filter is registered once per instance name (the class ID's text when none is
// given, as the platform's mappers name it); IFilterMapper2::RegisterFilter hands
// back a moniker of the instance whose property bag keeps whole numbers (VT_I4),
// as the system device enumerator's bag hands them to the object it creates.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform/com_runtime.h"
#include "platform/nth_call.h"

namespace platform {

using WideString = std::basic_string<WCHAR>;

struct MappedPinType {
  CLSID majorType;
  CLSID minorType;
};

struct MappedPin {
  WideString name;
  BOOL rendered;
  BOOL output;
  BOOL zero;
  BOOL many;
  CLSID connectsToFilter;
  WideString connectsToPin;
  std::vector<MappedPinType> types;
};

struct MappedFilter {
  WideString name;
  DWORD merit;
  std::vector<MappedPin> pins;
  // What the instance's property bag holds besides: whole numbers by name.
  std::map<WideString, LONG> numbers = {};
};

// One call a fake received. Only the fields the method takes are filled.
struct MapperCall {
  // "UnregisterFilter", "RegisterFilter", "RegisterPin", "RegisterPinType"; the
  // moniker's "BindToStorage" and its bag's "Write".
  std::string method;
  bool throughMapper2;
  CLSID filter;
  // The filter's name (RegisterFilter), the pin's (RegisterPin, RegisterPinType)
  // or the property's (Write).
  WideString name;
  DWORD merit;
  // IFilterMapper2 arguments: whether each optional pointer was given, and the
  // REGFILTER2 record as it came (pins points into the caller's data).
  bool categoryGiven;
  CLSID category;  // when given
  bool instanceGiven;
  WideString instance;  // when given
  bool monikerWanted;
  bool recordGiven;
  DWORD version;
  ULONG pinCount;
  const REGFILTERPINS* pins;
  // IFilterMapper::RegisterPin and RegisterPinType arguments.
  BOOL rendered;
  BOOL output;
  BOOL zero;
  BOOL many;
  CLSID connectsToFilter;
  WideString connectsToPin;
  CLSID majorType;
  CLSID minorType;
  // Write: the value, when a whole number.
  LONG value;
  HRESULT result;
};

class FilterMapperRecords;

// The moniker of a registered instance, and its property bag. Both are owned by
// the records; their counts start at 1 for the caller that gets them.
class FakePropertyBag final : public IPropertyBag {
 public:
  FakePropertyBag(FilterMapperRecords* records, REFCLSID filter, const WideString& instance)
      : records_(records), filter_(filter), instance_(instance) {}
  FakePropertyBag(const FakePropertyBag&) = delete;
  FakePropertyBag& operator=(const FakePropertyBag&) = delete;
  ULONG RefCount() const { return refs_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }
  // The instance's numbers only; 0x80070002 for a name it lacks, as the platform's
  // bag answers, and for an instance no longer registered.
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) override;
  // Whole numbers only (E_NOTIMPL for another type); recorded, and fallible.
  STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override;

 private:
  FilterMapperRecords* records_;
  CLSID filter_;
  WideString instance_;
  ULONG refs_ = 1;
};

class FakeMoniker final : public IMoniker {
 public:
  FakeMoniker(FilterMapperRecords* records, REFCLSID filter, const WideString& instance)
      : records_(records), bag_(records, filter, instance), filter_(filter) {}
  FakeMoniker(const FakeMoniker&) = delete;
  FakeMoniker& operator=(const FakeMoniker&) = delete;
  ULONG RefCount() const { return refs_; }
  // References the callers hold on the moniker and on its bag.
  ULONG References() const { return refs_ + bag_.RefCount() - 1; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDirty() override { return E_NOTIMPL; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
  // IPropertyBag only: the instance's bag. Recorded, and fallible.
  STDMETHODIMP BindToStorage(IBindCtx* context, IMoniker* left, REFIID riid, void** ppv) override;
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP Enum(BOOL, IEnumMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP IsEqual(IMoniker*) override { return E_NOTIMPL; }
  STDMETHODIMP Hash(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override { return E_NOTIMPL; }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP IsSystemMoniker(DWORD*) override { return E_NOTIMPL; }

 private:
  FilterMapperRecords* records_;
  FakePropertyBag bag_;
  CLSID filter_;
  ULONG refs_ = 1;
};

// What both fakes share: the registered filters, the calls, the armed failures.
// UnregisterFilter of a filter the table lacks returns 0x80070002, and so do
// RegisterPin and RegisterPinType for a filter or pin it lacks, as the platform's
// mappers answer.
class FilterMapperRecords {
 public:
  // The named method returns code and changes nothing: every call when nth is 0,
  // else only the n-th call from now. Several failures may be armed.
  void FailCall(const std::string& method, HRESULT code, int nth = 0);

  const std::vector<MapperCall>& Calls() const { return calls_; }
  // The method names of the calls, in order.
  std::vector<std::string> Methods() const;
  // The registered filter of a class ID under the default instance name, or null.
  const MappedFilter* Find(REFCLSID filter) const;
  // The registered filter under an instance name, or null.
  const MappedFilter* FindInstance(REFCLSID filter, const WideString& instance) const;
  // The instance names of a class ID's registrations, in order.
  std::vector<WideString> Instances(REFCLSID filter) const;
  // Every registration of every class.
  size_t FilterCount() const { return filters_.size(); }
  // Puts a filter in the table under the default instance without recording a call.
  void Seed(REFCLSID filter, const MappedFilter& entry);
  // References that callers still hold on the monikers handed out and their bags.
  ULONG StorageReferences() const;

  // Used by the fakes: records the call and answers an armed failure, else S_OK.
  // name is the method as the process-wide failure reports it.
  HRESULT Record(const MapperCall& call, const char* name);
  // The result of the last recorded call.
  void SetLastResult(HRESULT result) { calls_.back().result = result; }
  MappedFilter* FindMutable(REFCLSID filter);
  MappedFilter* FindInstanceMutable(REFCLSID filter, const WideString& instance);
  void SeedInstance(REFCLSID filter, const WideString& instance, const MappedFilter& entry);
  bool Erase(REFCLSID filter);
  bool EraseInstance(REFCLSID filter, const WideString& instance);
  // A moniker of the instance, owned by the records, with one reference.
  IMoniker* NewMoniker(REFCLSID filter, const WideString& instance);

 private:
  struct ArmedFailure {
    std::string method;
    HRESULT code = S_OK;
    NthCallCounter calls;
  };
  // A registration: the class and the instance name (folded to upper case: the
  // platform keeps them in registry keys).
  struct Key {
    CLSID filter;
    WideString instance;
  };
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const;
  };
  static Key KeyOf(REFCLSID filter, const WideString& instance);

  std::vector<MapperCall> calls_;
  // A list: the counters stay where they are.
  std::list<ArmedFailure> failures_;
  std::map<Key, MappedFilter, KeyLess> filters_;
  std::list<FakeMoniker> monikers_;
};

class FakeFilterMapper2 : public IFilterMapper2 {
 public:
  explicit FakeFilterMapper2(FilterMapperRecords* records) : records_(records) {}
  FakeFilterMapper2(const FakeFilterMapper2&) = delete;
  FakeFilterMapper2& operator=(const FakeFilterMapper2&) = delete;

  ULONG RefCount() const { return refs_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }

  STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                REFCLSID filter) override;
  // Version 1 records only; the pins are copied into the table.
  STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                              const CLSID* category, LPCOLESTR instance,
                              const REGFILTER2* rf2) override;
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD,
                                   const GUID*, const REGPINMEDIUM*, const CLSID*) override {
    return E_NOTIMPL;
  }

 private:
  FilterMapperRecords* records_;
  ULONG refs_ = 1;
};

class FakeFilterMapper : public IFilterMapper {
 public:
  explicit FakeFilterMapper(FilterMapperRecords* records) : records_(records) {}
  FakeFilterMapper(const FakeFilterMapper&) = delete;
  FakeFilterMapper& operator=(const FakeFilterMapper&) = delete;

  ULONG RefCount() const { return refs_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }

  // Registers the filter anew, without pins.
  STDMETHODIMP RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) override;
  STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero,
                           BOOL many, CLSID connectsToFilter, LPCWSTR connectsToPin) override;
  STDMETHODIMP RegisterPinType(CLSID filter, LPCWSTR pinName, CLSID majorType,
                               CLSID subType) override;
  STDMETHODIMP UnregisterFilter(CLSID filter) override;
  STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                   CLSID) override {
    return E_NOTIMPL;
  }

 private:
  FilterMapperRecords* records_;
  ULONG refs_ = 1;
};

// A class table entry that hands out object (no aggregation) through its
// QueryInterface, as the runtime's class factories do.
ClassCreator CreatorFor(IUnknown* object);

}  // namespace platform
