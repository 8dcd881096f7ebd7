// Stands in for the automation library's strings and values, as property bags
// hand them over: SysAllocString, SysFreeString, VariantInit and VariantClear. A
// string's length in bytes sits before its first character, as on Windows.
#include <cstdlib>
#include <cstring>

#include "platform.h"

STDAPI_(BSTR) SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  const uint32_t bytes = length * sizeof(OLECHAR);
  auto* block = static_cast<uint8_t*>(std::malloc(sizeof bytes + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  std::memcpy(block + sizeof bytes, text, bytes + sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(block + sizeof bytes);
}

STDAPI_(void) SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

STDAPI_(void) VariantInit(VARIANT* value) {
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

STDAPI VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  VariantInit(value);
  return S_OK;
}
