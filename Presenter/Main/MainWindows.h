#pragma once
// The windows that the main window's parts open: settings, my files, the dial pad, the update and theme
// windows, the message manager, the conference window and the conference record page, the call list,
// and the call windows' parties. The settings, update and theme windows, my files, the message manager,
// the dial pad, the call list, the conference windows, the conference record page and the call windows'
// parties are the client's own (SetPresenter, UpDatePresenter, ThemePresenter, MyFilePresenter,
// ImMgrPresenter, CallPhonePresenter, CallListPresenter, ConfPresenter, ConfRecordPresenter, CallPresenter),
// which the default opens. Tests put a recorder in its place.
// User-interface thread only.
#include "Module/Service/CallRecords.h"
#include "base/CString.h"
#include "platform/win32/Win32Types.h"

class IMainWindows {
public:
    virtual ~IMainWindows() = default;
    // The one settings window, made or brought to the front.
    virtual void ShowSettings();
    // The process-wide my-files window, made or brought to the front.
    virtual void ShowMyFiles();
    virtual void ShowDialPad();
    // The one update window of the process (owned by `owner`), made on first use.
    virtual void ShowUpdate(HWND owner, bool force);
    virtual void ShowTheme();
    // The message manager at a conversation, searching `keyword`.
    virtual void ShowImMgr(const CString& sessionId, const CString& keyword);
    virtual void ShowConf(const CString& confId);
    virtual void RefreshConf(const CString& confId);
    virtual void OpenConf(const CString& confId);
    // A finished (`record`) or booked conference's page.
    virtual void ShowConfRecord(const CString& confId, bool record);
    virtual void CloseConfRecord(const CString& confId);
    // The calls with a party (byNumber 0) or a number (1).
    virtual void ShowCallList(const CString& key, int byNumber);
    // Fills UserId, CorpId and Item of a record whose number's party is known; false when it is not.
    virtual bool FillCallParty(CallRecord& record);
};

namespace MainWindows {
// The windows in use: the one set, else the logging default.
IMainWindows& Get();
// Not owned; null puts the default back.
void Set(IMainWindows* windows);
}  // namespace MainWindows
