/*
 * Forwards each request for a window to the presenter that owns it. Callers go through
 * MainWindows::Get(), which hands out the object given to Set() or, with none set, a static
 * instance of the base class itself. Since the methods are virtual, a substitute replaces the ones
 * it overrides and inherits the real windows for the rest.
 */
#include "Presenter/Main/MainWindows.h"

#include "Presenter/CallPhone/CallListPresenter.h"
#include "Presenter/CallPhone/CallPhonePresenter.h"
#include "Presenter/CallPhone/CallPresenter.h"
#include "Presenter/Conf/ConfPresenter.h"
#include "Presenter/Conf/ConfRecordPresenter.h"
#include "Presenter/ImMgr/ImMgrPresenter.h"
#include "Presenter/Set/SetPresenter.h"
#include "Presenter/MyFile/MyFilePresenter.h"
#include "Presenter/Set/ThemePresenter.h"
#include "Presenter/UpDate/UpDatePresenter.h"
#include "base/Logger.h"

namespace {

constexpr const char* kWindowsTag = "MainWindows";
IMainWindows g_defaultWindows;
// Borrowed: whoever set it must call Set(nullptr) before that object dies. Null selects
// g_defaultWindows.
IMainWindows* g_windows = nullptr;

}  // namespace

void IMainWindows::ShowSettings() { SetPresenter::Show(); }
void IMainWindows::ShowMyFiles() { MyFilePresenter::Open(); }
void IMainWindows::ShowDialPad() { CallPhonePresenter::Show(); }
void IMainWindows::ShowUpdate(HWND owner, bool force) { UpDatePresenter::Show(owner, force); }
void IMainWindows::ShowTheme() { ThemePresenter::GetInstance()->ShowView(); }
void IMainWindows::ShowImMgr(const CString& sessionId, const CString& keyword) { ImMgrPresenter::ShowImMgr(sessionId, keyword); }
void IMainWindows::ShowConf(const CString& confId) { ConfPresenter::ShowConf(-1, confId); }
void IMainWindows::RefreshConf(const CString& confId) { ConfPresenter::RefreshConf(confId); }
void IMainWindows::OpenConf(const CString& confId) { ConfPresenter::OpenConf(confId); }
// The page takes an int here: 1 for a finished conference, 0 for a booked one.
void IMainWindows::ShowConfRecord(const CString& confId, bool record) { ConfRecordPresenter::Open(confId, record ? 1 : 0); }
void IMainWindows::CloseConfRecord(const CString& confId) { ConfRecordPresenter::Close(confId); }
void IMainWindows::ShowCallList(const CString& key, int byNumber) { CallListPresenter::Open(key, byNumber); }
bool IMainWindows::FillCallParty(CallRecord& record) { return CallPresenter::FillCallRecord(record); }

namespace MainWindows {

// Chosen anew on each call, so a Set() counts from the next Get(); a reference kept from before
// still names the former object.
IMainWindows& Get() { return g_windows ? *g_windows : g_defaultWindows; }
void Set(IMainWindows* windows) { g_windows = windows; }

}  // namespace MainWindows
