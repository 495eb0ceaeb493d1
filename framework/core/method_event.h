#pragma once
// An event handler as the platform's method pointers are: code plus the object it runs on.
// Keeping the object apart from the code lets a copy of a component tree rebind a handler
// to the copy of its object, and lets a holder tell its own handler from a stranger's.

#include <utility>

#include "framework/core/classes.h"

namespace fmx {

template <class... Args> class TMethodEvent
{
public:
    using TCode = void (*)(TObject* data, Args... args);

    TMethodEvent() = default;
    TMethodEvent(TCode code, TObject* data) : FCode(code), FData(data) { }

    // A handler that calls member function M of obj:
    //   OnMouseDown = TMouseEvent::Of<&TMyForm::ViewportMouseDown>(form);
    template <auto M, class T> static TMethodEvent Of(T* obj)
    {
        return TMethodEvent(
            [](TObject* data, Args... args) { (static_cast<T*>(data)->*M)(std::forward<Args>(args)...); }, obj);
    }

    explicit operator bool() const { return FCode != nullptr; }
    void operator()(Args... args) const
    {
        if (FCode) FCode(FData, std::forward<Args>(args)...);
    }
    TCode Code() const { return FCode; }
    TObject* Data() const { return FData; }
    // The same code on another object.
    TMethodEvent Rebound(TObject* data) const { return TMethodEvent(FCode, data); }

    friend bool operator==(const TMethodEvent& a, const TMethodEvent& b)
    {
        return a.FCode == b.FCode && a.FData == b.FData;
    }

private:
    TCode FCode = nullptr;
    TObject* FData = nullptr; // not owned
};

} // namespace fmx
