#pragma once
// The visitor search window of a customer-service public account: a server page in a web view. Besides
// the two IView signals (ReadySignal once made, SecondSignal when the window went away) it raises
// Event(code, argument): 0 the window is closing, 1 the page asks to open a conversation (argument: a
// JSON text).
#include "Presenter/Base/IView.h"
#include "base/CString.h"
#include "base/Signal.h"

class ICustomerServiceView : public IView {
public:
    static constexpr int kClosing = 0;
    static constexpr int kOpenConversation = 1;

    Signal<int, const CString&> Event;

    virtual ~ICustomerServiceView() = default;
    virtual void LoadUrl(const CString& url) = 0;
    // Brings the window to the front.
    virtual void ActivateView() = 0;
};
