// A text property of a moniker's property bag, as the registration tests read the
// monikers of the filter mapper and of the system device enumerator. Windows only.
#pragma once

#include <string>

#include "platform.h"

// The property as text; empty when it is missing or not text.
inline std::wstring ReadText(IPropertyBag* bag, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  std::wstring text;
  if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) text = value.bstrVal;
  VariantClear(&value);
  return text;
}
