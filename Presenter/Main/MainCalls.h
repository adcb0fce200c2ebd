#pragma once
// The main window's door to the call windows: it routes the call controller's events by number to the
// call windows and the incoming-call popup, the conference calls' ringing and ending to the popup, the
// remote-control requests to their popup, and acts on the hang-up and answer hot keys. Numbers of
// conferences ("met" or "*93") are left to the conference windows, which it opens when a conference call
// starts, connects or is answered, when a conference this client created is ready (or lets the open one
// check the user's mobile call), and when a conference ends for a reason worth explaining. User-interface
// thread only.
#include "base/CString.h"

class IMainView;
struct CallInfo;
struct ConfInfo;
struct ConfRecord;

class MainCalls {
public:
    explicit MainCalls(IMainView* view);
    ~MainCalls();
    MainCalls(const MainCalls&) = delete;
    MainCalls& operator=(const MainCalls&) = delete;

    void OnCallEvent(const CallInfo& call);
    void OnConfCallEvent(const ConfInfo& conf, const CallInfo& call);
    void OnRemoteCtrlStateChanged(const CString& userId, int state);
    void OnCreatedConfReady(const ConfInfo& conf);
    void OnConfOver(const ConfRecord& record);
    // The ringing call answered (hot key 53): a conference's in place, another in its call window.
    static void AnswerCall();

private:
    void Connect(bool on);
    void OnViewEvent(int code, void* argument);

    IMainView* m_view;
};
