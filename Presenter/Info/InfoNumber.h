#pragma once
// The card part of a telephone number: kind 9 with the number and the caller's picture the call list
// shows for it, filled once the page has loaded; the page's call asks the main presenter for the call.
// User-interface thread only.
#include "base/CString.h"

class IInfoView;

class InfoNumber {
public:
    InfoNumber(IInfoView* view, const CString& number);
    ~InfoNumber();
    // The window is gone: the part lets go of it and answers nothing more (it may still be reached by
    // the emission that closed the window).
    void Detach();

private:
    void OnCreated() {}
    void OnEvent(int code, void* argument);

    IInfoView* m_view;
    CString m_number;
};
