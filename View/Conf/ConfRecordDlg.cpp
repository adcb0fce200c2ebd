/*
 * Feeds a conference record to the page and turns what the page asks for into view events. The
 * constructor binds the page's calls by name, either straight to an event code or through a small
 * handler that first splits ids or asks a question. In the other direction InitConfRecordInfo runs
 * the script that InitScript builds from PageJson's object and the member fragment. The two
 * builders are static and use no window, so their result rests on the record and the current
 * translations alone.
 */
#include "View/Conf/ConfRecordDlg.h"

#include <vector>

#include "UI/UIApplication.h"
#include "View/Main/XQMessageBox.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "common/Utility/JsString.h"
#include "common/Utility/JsonHelper.h"
#include "platform/win32/desktop/Desktop.h"

namespace SOUI {
namespace {

constexpr const char* kConfRecordDlgTag = "ConfRecordDlg";
constexpr const char16_t* kConfRecordCtx = u"ConferenceRecordCtx";

CString TrRecord(const char16_t* key) { return UIApplication::TranslateOrKey(key, kConfRecordCtx); }

}  // namespace

const PageSpec CConfRecordDlg::kSpec{u"LAYOUT:ConfRecordWindowLayout", u"confRecord", u"confrecord"};

CConfRecordDlg::CConfRecordDlg() : PageWindow<IConfRecordView>(kSpec) {
    Events()
        .Raise(u"OnPageLoaded", kPageLoaded)
        .On(u"OnBtnCreateGroup", {}, [this](const PageArgs& a) {
            // The page sends the chosen ids as one text joined by "*", so "a*b" stands for two of
            // them. The event carries a pointer to this local vector, which is gone once the
            // handler returns: a receiver that needs the ids later must copy them.
            std::vector<CString> ids;
            StringHelper::Split(u"*", PageEvents::Arg(a, 1), ids);
            RaiseEvent(kCreateGroup, &ids);
        })
        .Raise(u"OnBtnCreateConf", kCallAgain)
        .On(u"OnBtnCancelAppoint", {}, [this](const PageArgs&) { Defer(kCancelBoxTimer, [this] { AskCancel(); }); })
        .RaiseText(u"OnBtnClickHead", kShowMember)
        .RaiseText(u"OnBtnClickNumber", kShowNumber);
}

CConfRecordDlg::~CConfRecordDlg() = default;

void CConfRecordDlg::OnCloseRequest() { RaiseEvent(kClose, nullptr); }

void CConfRecordDlg::AskCancel() {
    // Only the answer "Yes" raises the event; any other result of the box leaves the booking
    // alone.
    if (XQMessageBox::Show(m_hWnd, Scale(), TrRecord(u"confirmCancelConf"), u"YesNo", SStringW()) == u"Yes")
        RaiseEvent(kCancelBooked, nullptr);
}

CString CConfRecordDlg::PageJson(const ConfRecordPageInfo& info) {
    CString content;
    // Kind 1 shows a length, and the order of the tests matters: a cancelled conference says so
    // even if the licence was exceeded as well, and only when neither holds is the time printed, 1
    // hour 5 minutes 9 seconds as "01:05:09". Any other kind shows number and password, or an
    // empty content when there is no number.
    if (info.kind == 1) {
        CString length;
        if (info.cancelled) length = TrRecord(u"cancel");
        else if (info.licenceExceeded) length = TrRecord(u"noEnoughLicence");
        else length.Format(u"%02d:%02d:%02d", info.hours, info.minutes, info.seconds);
        content = FormatW(TrRecord(u"confLength"), length);
    } else if (!info.number.IsEmpty()) {
        content = FormatW(TrRecord(u"confNumber"), info.number, info.password);
    }
    return JsonHelper::TextObject({{"subject", FormatW(TrRecord(u"confSubject"), info.subject)},
                                   {"time", FormatW(TrRecord(u"confTime"), info.time)},
                                   {"content", content},
                                   {"admin", JsString::Bool(info.admin != 0)},
                                   {"type", info.kind == 1 ? u"normal" : u"appoint"}});
}

CString CConfRecordDlg::InitScript(const ConfRecordPageInfo& info) {
    // Works on a copy because the record is const and the type texts are filled in here. A member
    // whose kind is neither 0 nor 1 keeps the typeText it came with.
    std::vector<ConfRecordListItem> members = info.members;
    for (ConfRecordListItem& m : members) {
        if (m.kind == 0) m.typeText = TrRecord(u"mobile");
        else if (m.kind == 1) m.typeText = TrRecord(u"network");
    }
    return JsString::CallWithFragment(u"InitConfRecordInfo", {PageJson(info)}, HtmlListBuilder::MakeConfRecordMemberList(members));
}

void CConfRecordDlg::InitConfRecordInfo(const ConfRecordPageInfo& info) {
    // the page's JSON holds the conference's number and password: it stays out of the log
    KLOG_INFO(kConfRecordDlgTag, u"page filled: kind %d, %d members", info.kind, static_cast<int>(info.members.size()));
    RunScript(InitScript(info));
}

void CConfRecordDlg::ActiveWindow() {
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

void CConfRecordDlg::ShowTips(int code) {
    // A code other than these two leaves the key null, and then no tip is shown.
    const char16_t* key = code == kTipTimeOut ? u"operateTimeOut" : code == kTipFailed ? u"operateFail" : nullptr;
    if (key) RunScript(JsString::Call(u"ShowTostTips", {TrRecord(key)}));
}

void CConfRecordDlg::ShowLoading(bool show) { RunScript(JsString::Call(u"ShowLoading", {JsString::Bool(show)})); }

}  // namespace SOUI
