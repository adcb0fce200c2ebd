/*
 * Turns the presenter's calls into lines of text in `calls`, which a test searches with Saw. The
 * registry makes the view, so a test reaches the object through the static `last`. Control passes
 * to the test inside CreateView, through the static `modal`, and goes back to the presenter when
 * that function returns.
 */
#include "Presenter/Login/testing/RecordingLoginView.h"

#include <algorithm>

#include "Module/Service/ViewRegistry.h"
#include "base/StringHelper.h"

namespace {
std::string Utf8Of(const CString& text) { return StringHelper::CStringToUtf8(text); }
}  // namespace

RecordingLoginView* RecordingLoginView::last = nullptr;
std::function<void(RecordingLoginView&)> RecordingLoginView::modal;

void RecordingLoginView::Register() { RegisterView<ILoginView, RecordingLoginView>(); }

RecordingLoginView::RecordingLoginView() { last = this; }

RecordingLoginView::~RecordingLoginView() {
    // An older view destroyed after a newer one was made must leave `last` on the newer one.
    if (last == this) last = nullptr;
}

bool RecordingLoginView::Saw(const std::string& call) const {
    // The whole line has to match, arguments included: after Show(false), "Show 0" is found and
    // "Show" is not.
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

void RecordingLoginView::CreateView(int languageIndex, int dpiPercent) {
    Record("CreateView " + std::to_string(languageIndex) + " " + std::to_string(dpiPercent));
    // Recorded first, so the steps already find the CreateView line. `modal` stays set afterwards:
    // a later CreateView runs it again until the test replaces it.
    if (modal) modal(*this);
}

void RecordingLoginView::CloseView() {
    Record("CloseView");
    closed = true;
    // Emitted last, so handlers already see `closed` set and the line recorded.
    Closed.Emit0();
}

void RecordingLoginView::Show(bool show) {
    visible = show;
    Record(std::string("Show ") + (show ? "1" : "0"));
}

void RecordingLoginView::SetLoginInfo(const LoginInfo& i) {
    info = i;
    Record("SetLoginInfo");
}

void RecordingLoginView::InitFunction(const FunctionFlags& f) {
    Record("InitFunction " + std::to_string(f.retrieve) + " " + std::to_string(f.registerEnabled));
}

void RecordingLoginView::ShowLogining(bool logining) { Record(std::string("ShowLogining ") + (logining ? "1" : "0")); }

void RecordingLoginView::ShowLoginError(const LoginErrorInfo& i) {
    // An empty text still leaves its space: type 2 gives "ShowLoginError 2 " with a blank at the
    // end.
    Record("ShowLoginError " + std::to_string(i.type) + " " + Utf8Of(i.text));
}

void RecordingLoginView::ShowLogoutError(const LogoutErrorInfo& i) { Record("ShowLogoutError " + std::to_string(i.type)); }

void RecordingLoginView::ShowSetAddrResult(bool ok) { Record(std::string("ShowSetAddrResult ") + (ok ? "1" : "0")); }

void RecordingLoginView::ShowToastTips(const CString& text) { Record("ShowToastTips " + Utf8Of(text)); }

void RecordingLoginView::UpdateCompanyInfo(const CString& code, const CString& name) {
    Record("UpdateCompanyInfo " + Utf8Of(code) + " " + Utf8Of(name));
}

void RecordingLoginView::ShowForcePwdChange(const CString& text) { Record("ShowForcePwdChange " + Utf8Of(text)); }

void RecordingLoginView::ShowServiceVersionLow() { Record("ShowServiceVersionLow"); }

void RecordingLoginView::OpenResetPassword() { Record("OpenResetPassword"); }

void RecordingLoginView::ShowQRCode(const CString& url) { Record("ShowQRCode " + Utf8Of(url)); }

void RecordingLoginView::SwitchAccount(int flag) { Record("SwitchAccount " + std::to_string(flag)); }

void RecordingLoginView::ShowMessage(const CString& text) { Record("ShowMessage " + Utf8Of(text)); }
