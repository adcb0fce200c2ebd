#include "Presenter/Main/testing/RecordingMainView.h"

#include <algorithm>

#include "Module/Service/ViewRegistry.h"
#include "base/StringHelper.h"

namespace {
std::string U8(const CString& s) { return StringHelper::CStringToUtf8(s); }
}  // namespace

RecordingMainView* RecordingMainView::last = nullptr;

void RecordingMainView::Register() { RegisterView<IMainView, RecordingMainView>(); }

RecordingMainView::RecordingMainView() { last = this; }

RecordingMainView::~RecordingMainView() {
    if (last == this) last = nullptr;
}

bool RecordingMainView::Saw(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

void RecordingMainView::CreateView(int languageIndex, int dpiPercent) {
    Record("CreateView " + std::to_string(languageIndex) + " " + std::to_string(dpiPercent));
    if (initializeOnCreate) MainViewInitialized.Emit0();
}

void RecordingMainView::CloseView() {
    Record("CloseView");
    MainViewClosed.Emit0();
}

// The test owns the object (it reads it after the presenter went).
void RecordingMainView::ReleaseView() { released = true; }

void RecordingMainView::ShowMainTab(int tab) { Record("ShowMainTab " + std::to_string(tab)); }

void RecordingMainView::Show(bool show) {
    visible = show;
    Record(std::string("Show ") + (show ? "1" : "0"));
}

void RecordingMainView::SetLanguage(int languageIndex) { Record("SetLanguage " + std::to_string(languageIndex)); }

void RecordingMainView::InitDocking(const MainWindowSettings& s) {
    Record("InitDocking " + std::to_string(s.state) + " " + std::to_string(s.left) + "," + std::to_string(s.top) + "," +
           std::to_string(s.right) + "," + std::to_string(s.bottom) + " " + std::to_string(s.dock1) + "," +
           std::to_string(s.dock2) + " top " + std::to_string(s.topMost));
}

void RecordingMainView::SetTopMost(bool topMost) { Record(std::string("SetTopMost ") + (topMost ? "1" : "0")); }

void RecordingMainView::InitCloudSearch(const CString& url) { Record("InitCloudSearch " + U8(url)); }

void RecordingMainView::InitMainTabAppUrl(const CString& tabId, const CString& url) {
    Record("InitMainTabAppUrl " + U8(tabId) + " " + U8(url));
}

void RecordingMainView::ShowClosingPrompt(int currentChoice) {
    Record("ShowClosingPrompt " + std::to_string(currentChoice));
    MainViewEvent::ClosingPromptResult answer = promptAnswer;
    Event.Emit2(MainViewEvent::ClosingPromptClosed, &answer);
}

void RecordingMainView::ShowNeedUpdate() { Record("ShowNeedUpdate"); }
void RecordingMainView::ShowLoginConflict(int) { Record("ShowLoginConflict"); }
void RecordingMainView::ShowLogoutNotice(const LogoutNotice& n) { Record("ShowLogoutNotice " + std::to_string(n.reason)); }
void RecordingMainView::ShowStrokeCallConflict() { Record("ShowStrokeCallConflict"); }
void RecordingMainView::ShowMessage(const CString& text) { Record("ShowMessage " + U8(text)); }
void RecordingMainView::ShowCacheTooLarge() { Record("ShowCacheTooLarge"); }
void RecordingMainView::AskLeaveConf(const CString& a, const CString& b) { Record("AskLeaveConf " + U8(a) + " " + U8(b)); }
void RecordingMainView::ShowToastTips(const CString& text) { Record("ShowToastTips " + U8(text)); }
void RecordingMainView::ShowResultTips(int code) { Record("ShowResultTips " + std::to_string(code)); }
void RecordingMainView::ShowNetworkBroken() { Record("ShowNetworkBroken"); }
void RecordingMainView::ShowUpdatingOrgTip() { Record("ShowUpdatingOrgTip"); }

void RecordingMainView::ExeCallback(const CString& callbackId, const CString& result) {
    Record("ExeCallback " + U8(callbackId) + " " + U8(result));
}

void RecordingMainView::RegisterHotKeys(const HotKeySettings& keys) {
    hotKeys = keys;
    Record("RegisterHotKeys " + U8(keys.getMessage) + " " + U8(keys.screenShot) + " " + U8(keys.hangUp) + " " +
           U8(keys.answer) + " " + (keys.notify ? "1" : "0"));
}

int RecordingMainView::SetStrokeWord(bool enable) {
    Record(std::string("SetStrokeWord ") + (enable ? "1" : "0"));
    return strokeWordResult;
}

void RecordingMainView::ScheduleWindowScan() { Record("ScheduleWindowScan"); }
void RecordingMainView::UpdateMainTitleInfo() { Record("UpdateMainTitleInfo"); }

void RecordingMainView::ShowUrgentNotice(const UrgentNoticeView& notice) {
    Record("ShowUrgentNotice " + U8(notice.id));
    openNotice = notice;
    notices.push_back(notice);
}

void RecordingMainView::EndNotice(int result) {
    if (!openNotice) return;
    MainViewEvent::TextPair pair{openNotice->id, openNotice->extra};
    openNotice.reset();
    if (result == 0) Event.Emit2(MainViewEvent::UrgentNoticeConfirmed, &pair);
    Event.Emit2(MainViewEvent::UrgentNoticeClosed, &pair);
}

void RecordingMainView::CloseUrgentNotice(const CString& noticeId) {
    Record("CloseUrgentNotice " + U8(noticeId));
    if (openNotice && openNotice->id == noticeId) EndNotice(-1);
}

void RecordingMainView::EndUrgentNotice() {
    Record("EndUrgentNotice");
    EndNotice(-1);
}
