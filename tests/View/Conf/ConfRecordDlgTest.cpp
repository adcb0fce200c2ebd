// The conference records page headless (the page in the headless browser), made through the view
// registry: the page's texts by kind and outcome, the participants' kinds in words, what the page is
// given as JSON, the page's requests as the view's events and the cancel asked first.
#include "View/Conf/ConfRecordDlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "platform/cef/HeadlessBrowser.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/View/PageScripts.h"
#include "View/Main/XQMessageBox.h"
#include "platform/soui/testing/LoopUntil.h"

namespace SOUI {
namespace {

using Strings = std::vector<std::string>;

// Fixture for two tests. The first calls the dialog's static functions and needs no view. The
// second creates the view, feeds it page requests by direct calls and checks what comes out of its
// signal. OnEvent turns each event into one string in seen, so codes, arguments and order are
// compared in one go.
class ConfRecordDlgTest : public MainViewFixture {
public:
    void OnEvent(int code, void* argument) {
        std::string text = std::to_string(code);
        // The argument is untyped, so the code picks the cast: a vector of ids for kCreateGroup, a
        // single CString for any other code. An event with another payload needs its own branch
        // before the fallback.
        if (argument && code == IConfRecordView::kCreateGroup)
            for (const CString& id : *static_cast<std::vector<CString>*>(argument)) text += " [" + U(id) + "]";
        else if (argument) text += " " + U(*static_cast<CString*>(argument));
        seen.push_back(text);
    }

protected:
    void SetUp() override { StartUi(nullptr, "EN"); }
    static Json::Value Page(const ConfRecordPageInfo& info) {
        Json::Value root;
        // ASSERT_TRUE would not compile in a function that returns a value, so a failed parse is
        // recorded and the test goes on.
        EXPECT_TRUE(JsonHelper::Parse(U(CConfRecordDlg::PageJson(info)), root));
        return root;
    }

    Strings seen;
};

TEST_F(ConfRecordDlgTest, TheContentSaysHowAConferenceEndedOrHowToDialIn) {
    const struct {
        int kind, finishStatus, seconds;
        const char16_t* number;
        const char* content;
        const char* type;
    } cases[] = {
        {1, 0, 100, u"", "Cost Time：Cancelled", "normal"},
        {1, 11, 100, u"", "Cost Time：Number is exceeded.", "normal"},
        {1, 1, 3723, u"", "Cost Time：01:02:03", "normal"},
        {0, 0, 0, u"02160001", "Number：02160001 Password：4711", "appoint"},
        {0, 0, 0, u"", "", "appoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        ConfRecordPageInfo info;
        info.kind = c.kind;
        info.subject = kHostile;
        info.time = u"12-16 09:30";
        // Both outcome flags depend on the kind as well, because the appointed rows carry
        // finishStatus 0 too and must not count as cancelled.
        info.cancelled = c.kind == 1 && c.finishStatus == 0;
        info.licenceExceeded = c.kind == 1 && c.finishStatus == 11;
        // 3723 seconds become 1 hour, 123 / 60 = 2 minutes and 3 seconds, shown as "01:02:03". The
        // first two rows carry 100 seconds, yet their outcome's words must replace the duration.
        info.hours = c.seconds / 3600;
        info.minutes = c.seconds % 3600 / 60;
        info.seconds = c.seconds % 60;
        info.number = c.number;
        // The password is set only along with a number; the last row has neither and expects empty
        // content.
        if (!info.number.IsEmpty()) info.password = u"4711";
        info.admin = c.kind == 0;
        const Json::Value page = Page(info);
        EXPECT_EQ(page["content"].asString(), c.content);
        EXPECT_EQ(page["type"].asString(), c.type);
        EXPECT_EQ(page["admin"].asString(), c.kind == 0 ? "true" : "false");
        // The subject must survive the trip through JSON unchanged behind its label.
        EXPECT_EQ(page["subject"].asString(), "Title：" + U(kHostile));
        EXPECT_EQ(page["time"].asString(), "Time：12-16 09:30");
    }
    // the participants' kinds in words; a number keeps its own text; both go into one page call
    ConfRecordPageInfo info;
    info.members = {ConfRecordListItem{u"bob@kx.test", {}, u"Bob", u"", 0}, ConfRecordListItem{u"me@kx.test", {}, u"Me", u"", 1},
                    ConfRecordListItem{u"", {}, u"555300", u"555300", 2}};
    const Strings literals = Literals(CConfRecordDlg::InitScript(info).Str());
    // An assert, since the loop below indexes the second literal, where the members' markup is
    // expected.
    ASSERT_EQ(literals.size(), 2u);
    for (const char* text : {">mobile<", ">network<", ">555300<"}) EXPECT_NE(literals[1].find(text), std::string::npos) << text;
}

TEST_F(ConfRecordDlgTest, PageRequestsBecomeEventsAndTheCancelIsAskedFirst) {
    RegisterView<IConfRecordView, CConfRecordDlg>();
    IConfRecordView* view = NewView<IConfRecordView>();
    ASSERT_NE(view, nullptr);
    // Connected before CreateView, so that no event sent during creation is missed.
    view->EventSignal.Connect(this, &ConfRecordDlgTest::OnEvent);
    view->CreateView(2, 100);
    auto* dlg = dynamic_cast<CConfRecordDlg*>(view);
    ASSERT_NE(dlg->WebView(), nullptr);
    dlg->OnPageEvent(u"OnPageLoaded", {});
    // Ids are separated by asterisks and the empty part between two of them is dropped, so this
    // gives a, b and c.
    dlg->OnPageEvent(u"OnBtnCreateGroup", {u"a**b*c"});
    dlg->OnPageEvent(u"OnBtnCreateConf", {});
    dlg->OnPageEvent(u"OnBtnClickHead", {u"bob@kx.test"});
    // An empty id must raise no event: the expected list holds a single "5".
    dlg->OnPageEvent(u"OnBtnClickHead", {u""});
    dlg->OnPageEvent(u"OnBtnClickNumber", {u"1@localContcats"});
    // SendMessageW returns after the message is handled, so the close event is already in seen.
    // The window stays usable for the steps below.
    SendMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(seen, (Strings{"0", "2 [a] [b] [c]", "3", "5 bob@kx.test", "6 1@localContcats", "1"}));
    seen.clear();
    // the cancel: a box from a timer, then the event only on "Yes"
    for (const char16_t* answer : {u"No", u"Yes"}) {
        dlg->OnPageEvent(u"OnBtnCancelAppoint", {});
        // The request itself must send nothing; the event may come only after the answer.
        EXPECT_TRUE(seen.empty());
        bool answered = false;
        // Set up before the loop below runs, as the box does not exist yet. It returns false until
        // the newest box is modal, then presses the button by its name.
        RepeatUntil([&] {
            XQMessageBox* box = XQMessageBox::Newest();
            if (!box || !box->IsModal()) return false;
            box->FindChildByName(answer)->FireCommand();
            return answered = true;
        });
        // Waiting until the box is gone keeps the next round from answering the old one.
        EXPECT_TRUE(LoopUntil([&] { return answered && XQMessageBox::Newest() == nullptr; }));
        // Lets a late event from "No" arrive before the next round checks that seen is empty.
        EXPECT_TRUE(LoopUntilDueTimersRan());
    }
    // A single "4" after both rounds shows that "No" sent nothing.
    EXPECT_EQ(seen, Strings{"4"});
    // the page's calls: the tips by code, the loading indicator
    auto& page = *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowserForTesting());
    // Drops the calls made so far, so that only those of the tips and the loading indicator are
    // compared. Three tip codes give two scripts: one code shows nothing.
    page.ClearOperations();
    view->ShowTips(0);
    view->ShowTips(1);
    view->ShowTips(2);
    view->ShowLoading(true);
    Strings scripts;
    for (const auto& op : page.Operations())
        if (op.rfind(u"ExecuteJavaScript ", 0) == 0) scripts.push_back(U(CString(op.substr(18))));
    EXPECT_EQ(scripts, (Strings{"ShowTostTips('Network error')", "ShowTostTips('This operation fails, please try it later.')",
                                "ShowLoading('true')"}));
    // Disconnected first, so closing the view no longer reaches the fixture.
    view->EventSignal.Disconnect(this, &ConfRecordDlgTest::OnEvent);
    view->CloseView();
}

}  // namespace
}  // namespace SOUI
