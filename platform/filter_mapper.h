// Stands in for the platform's filter mappers: fake IFilterMapper2 and IFilterMapper
// objects over one in-memory table of registered filters, recording every call
// with its arguments and failing on request. Tests own the fakes and put them in
// the COM class table with CreatorFor; the fakes never delete themselves, so their
// reference counts can be checked afterwards (1 while only the test holds one).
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
};

// One call a fake received. Only the fields the method takes are filled.
struct MapperCall {
  std::string method;  // "UnregisterFilter", "RegisterFilter", "RegisterPin", "RegisterPinType"
  bool throughMapper2;
  CLSID filter;
  WideString
      name;  // the filter's name (RegisterFilter) or the pin's (RegisterPin, RegisterPinType)
  DWORD merit;
  // IFilterMapper2 arguments: whether each optional pointer was given, and the
  // REGFILTER2 record as it came (pins points into the caller's data).
  bool categoryGiven;
  CLSID category;  // when given
  bool instanceGiven;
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
  HRESULT result;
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
  // The registered filter of a class ID, or null.
  const MappedFilter* Find(REFCLSID filter) const;
  size_t FilterCount() const { return filters_.size(); }
  // Puts a filter in the table without recording a call.
  void Seed(REFCLSID filter, const MappedFilter& entry);

  // Used by the fakes: records the call and answers an armed failure, else S_OK.
  // name is the method as the process-wide failure reports it.
  HRESULT Record(const MapperCall& call, const char* name);
  // The result of the last recorded call.
  void SetLastResult(HRESULT result) { calls_.back().result = result; }
  MappedFilter* FindMutable(REFCLSID filter);
  bool Erase(REFCLSID filter);

 private:
  struct ArmedFailure {
    std::string method;
    HRESULT code = S_OK;
    NthCallCounter calls;
  };
  struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
  };

  std::vector<MapperCall> calls_;
  // A list: the counters stay where they are.
  std::list<ArmedFailure> failures_;
  std::map<CLSID, MappedFilter, GuidLess> filters_;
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
