// The emoticon picker headless (the page in the headless browser), made through the view registry: the
// page's calls with their escaped fragments, the page's events, and the delete menu with its
// confirmation, during which a focus loss leaves the picker open.
#include "View/EmoticonDlg/EmoticonDlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "View/Browser/SCefWebView.h"
#include "View/Main/XQMessageBox.h"
#include "platform/cef/HeadlessBrowser.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/testing/LoopUntil.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace {

class EmoticonDlgTest : public MainViewFixture {
protected:
    void SetUp() override {
        StartUi(nullptr, "EN");
        RegisterView<IEmoticonView, EmoticonDlg>();
        view = NewView<IEmoticonView>();
        ASSERT_NE(view, nullptr);
        dlg = dynamic_cast<EmoticonDlg*>(view);
        view->Event.Connect(this, &EmoticonDlgTest::OnPickerEvent);
        view->CreateView(2, 100);
    }
    void TearDown() override {
        if (view) view->CloseView();  // the window deletes itself
        MainViewFixture::TearDown();
    }
    void OnPickerEvent(int code, const EmoticonChoice& c) { seen.push_back(std::to_string(code) + " " + U(c.TabId) + " " + U(c.ImgId)); }
    cef::HeadlessBrowser& Page() { return *static_cast<cef::HeadlessBrowser*>(dlg->WebView()->GetBrowserForTesting()); }

    IEmoticonView* view = nullptr;
    EmoticonDlg* dlg = nullptr;
    std::vector<std::string> seen;
};

TEST_F(EmoticonDlgTest, PageCallsAndEvents) {
    ASSERT_NE(dlg->WebView(), nullptr);
    Page().ClearOperations();
    // a hostile tab id in the call stays inside its string
    view->UpdateEmoticonTab(EmoticonTabItem{u"x');alert(1);('", 60, 60, true, true, CString(), {}});
    const auto& ops = Page().Operations();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].rfind(u"ExecuteJavaScript UpdateEmoticonTab('x\\');alert(1);(\\'', '<div class=", 0), 0u)
        << U(CString(ops[0].c_str()));

    dlg->OnPageEvent(u"OnPageLoaded", {});
    dlg->OnPageEvent(u"OnClickImgItem", {u"id_emoji", u"U+1F600"});
    dlg->OnPageEvent(u"OnClickImgItem", {u"id_emoji", u""});  // incomplete: nothing
    EXPECT_EQ(seen, (std::vector<std::string>{"0  ", "2 id_emoji U+1F600"}));
}

TEST_F(EmoticonDlgTest, TheDeleteConfirmationKeepsThePickerOpen) {
    view->ShowEmoticons(600, 700);
    ASSERT_TRUE(dlg->IsWindowVisible());
    bool openMeanwhile = false;
    RepeatUntil([&] {
        if (!SMenuEx::GetShownMenuWnd()) return false;
        SMenuEx::EndMenu(EmoticonDlg::kMenuDelete);
        return true;
    });
    dlg->OnPageEvent(u"OnRClickImgItem", {u"id_collection", u"c1"});
    RepeatUntil([&] {
        XQMessageBox* box = XQMessageBox::Newest();
        if (!box || !box->IsModal()) return false;
        // the box has the focus now: the picker must stay
        dlg->OnNativeFocus(false);
        EXPECT_TRUE(LoopUntilDueTimersRan());
        openMeanwhile = dlg->IsWindowVisible() && dlg->ConfirmOpen();
        box->FindChildByName(u"Yes")->FireCommand();
        return true;
    });
    ASSERT_TRUE(LoopUntil([&] { return !seen.empty(); }));
    EXPECT_TRUE(openMeanwhile);
    EXPECT_EQ(seen, std::vector<std::string>{"3 id_collection c1"});
    EXPECT_TRUE(dlg->IsWindowVisible());
    EXPECT_FALSE(dlg->ConfirmOpen());
}

}  // namespace
}  // namespace SOUI
