// The object model: live-object counting, the reference-counted object base with
// its non-delegating unknown, and the one routine that hands interfaces out.
#pragma once

#include "platform.h"

// Live counted objects (filters, pins, class factories) of the module. The module
// may be unloaded only while it is 0.
extern LONG ActiveObjectCount;

// Counts itself in ActiveObjectCount from the start of construction to the end of
// destruction.
class CountedObject {
 protected:
  CountedObject() { InterlockedIncrement(&ActiveObjectCount); }
  ~CountedObject() { InterlockedDecrement(&ActiveObjectCount); }

 public:
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;
};

// The reference-counted object base. InnerQueryInterface, InnerAddRef and
// InnerRelease form the object's non-delegating unknown: the IUnknown an
// aggregating outer object holds, and the one a standalone object's interfaces
// forward to. Derived classes override them; NonDelegatingUnknown() is the
// IUnknown through which they are reached.
class UnknownBase : public CountedObject {
 public:
  STDMETHOD(InnerQueryInterface)(REFIID riid, void** ppv);
  STDMETHOD_(ULONG, InnerAddRef)();
  STDMETHOD_(ULONG, InnerRelease)();

  IUnknown* NonDelegatingUnknown() { return &nonDelegating; }

 protected:
  // Only InnerRelease destroys a counted object, so that its count is stable while
  // the destructor runs.
  virtual ~UnknownBase() = default;
  // outer: the aggregating object's IUnknown, or null for a standalone object.
  explicit UnknownBase(IUnknown* outer)
      : Owner(outer != nullptr ? outer : NonDelegatingUnknown()) {}

 private:
  // A real IUnknown whose three methods are the object's inner operations.
  class NonDelegating final : public IUnknown {
   public:
    explicit NonDelegating(UnknownBase* object) : object(object) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return object->InnerQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return object->InnerAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return object->InnerRelease(); }

   private:
    UnknownBase* const object;
  };
  NonDelegating nonDelegating{this};

 protected:
  // The controlling unknown every interface of the object forwards to. Not a
  // counted reference.
  IUnknown* const Owner;
  LONG refCount = 0;
};

// Stores itf through ppv and adds a reference through itf itself.
HRESULT HandOutInterface(IUnknown* itf, void** ppv);

// Interface pointers handed out by a class are of its interface sub-objects; this
// casts the sub-object for HandOutInterface without ambiguity.
template <typename Interface, typename Object>
HRESULT HandOut(Object* object, void** ppv) {
  return HandOutInterface(static_cast<Interface*>(object), ppv);
}

// The IUnknown methods of every interface sub-object of a class: all forward to
// Owner. One set of overrides serves all the class's interfaces.
#define WS_FORWARD_UNKNOWN_TO_OWNER                                  \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {    \
    return Owner->QueryInterface(riid, ppv);                         \
  }                                                                  \
  STDMETHODIMP_(ULONG) AddRef() override { return Owner->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() override { return Owner->Release(); }
