#pragma once
// The card part of a personal contact: kind 10 with the contact's name and number and the default
// picture of a call party, filled once the page has loaded; the page's call asks the main presenter for
// the call. User-interface thread only.
#include "base/CString.h"

class IInfoView;

class InfoLocalContact {
public:
    InfoLocalContact(IInfoView* view, const CString& id);
    ~InfoLocalContact();
    // The window is gone: the part lets go of it and answers nothing more (it may still be reached by
    // the emission that closed the window).
    void Detach();

private:
    void OnCreated() {}
    void OnEvent(int code, void* argument);

    IInfoView* m_view;
    CString m_id;
};
