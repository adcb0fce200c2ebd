#pragma once
// The image viewer's window as its presenter drives it. Besides the two IView signals (ReadySignal fires
// once the window has been created) it raises Event(code, argument): 0 closed (argument 1 when it was
// maximised at that moment, else 0), 1 previous picture, 2 next picture.
#include "Presenter/Base/IView.h"
#include "base/CString.h"
#include "base/Signal.h"

class IImageView : public IView {
public:
    static constexpr int kClosed = 0;
    static constexpr int kPrevious = 1;
    static constexpr int kNext = 2;

    Signal<int, int> Event;

    virtual ~IImageView() = default;
    virtual void Maximize() = 0;
    // The first picture of a request; isOriginal false: a thumbnail stands for it (loading overlay, no
    // zoom, no paging).
    virtual void InitCurImage(const CString& path, bool isOriginal) = 0;
    // Another picture, or a better file of the same picture.
    virtual void UpdateCurImage(const CString& path, bool isOriginal) = 0;
    virtual void UpdateImageProgress(int percent) = 0;
    virtual void ShowImageTips(const CString& text) = 0;
    virtual void SetUpButtonState(bool enable) = 0;
    virtual void SetDownButtonState(bool enable) = 0;
};
