/*
 * Finds a filter's pin by direction, and frees a heap-allocated media type together with its
 * format block and interface.
 */
#include "graph_objects.h"

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (filter->EnumPins(pins.Put()) != S_OK) return nullptr;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
    PIN_DIRECTION found;
    // A pin that cannot tell its direction is skipped.
    if (pin->QueryDirection(&found) == S_OK && found == direction) return pin;
  }
  return nullptr;
}

void FreeMediaType(AM_MEDIA_TYPE* type) {
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  CoTaskMemFree(type);
}
