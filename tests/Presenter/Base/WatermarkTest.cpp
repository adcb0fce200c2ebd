// The watermark's text by the session and the server's two switches against a fixed server date, and
// its lists: registration gives the current text, one update reaches every view and link, a view
// registered twice leaves after two unregistrations.
#include "Presenter/Base/Watermark.h"

#include <Poco/DateTime.h>

#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Base/IView.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "platform/win32/testing/ManualWallClock.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace {

// Keeps each watermark text it is handed, in order, so a test can check both the latest text and
// how often the view was told. The other overrides are empty because these tests need nothing else
// of a view.
class WatermarkedView : public IView {
public:
    void CreateView(int, int) override {}
    void CloseView() override {}
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    void SetWatermarkText(CString text) override { texts.push_back(text); }
    std::vector<CString> texts;
};

// The link's counterpart of WatermarkedView. Links go through their own register and unregister
// calls, so a test needs both kinds to show that one update covers the two lists.
class WatermarkedLink : public ISeparateBrowserInterface {
public:
    void CreateView(int, const CString&) override {}
    void CloseView() override {}
    void InitBrowserInfo(const CString&, const CString&, int, int) override {}
    void ActiveWindow() override {}
    void UpdateToUrl(const CString&) override {}
    void ShowResultTips(int) override {}
    int GetWindowHandle() override { return 0; }
    void ExeCallbackList(const CString&, const CString&) override {}
    void SetLoginState(const int&) override {}
    void SetWatermarkText(const CString& text) override { texts.push_back(text); }
    void ShowTotastTips(int) override {}
    std::vector<CString> texts;
};

class WatermarkTest : public CommonCallFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        CommonCallFixture::SetUp();
        GetUserFolders().typedAccount = u"alice";
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    ScriptedConfigCtrl& Config() { return *ModuleSingleton<ScriptedConfigCtrl>::s_instance; }
    // Meets the three conditions together: a signed-in session and both settings at exactly
    // "true". It tells no view or link, so a test must register one or call UpdateAllWatermarks
    // afterwards to see the text.
    void SwitchOn() {
        Session().SignIn();
        Config().generalConfig[u"watermark.enable"] = u"true";
        Config().systemProperties[u"custom.desktop.watermark"] = u"true";
    }

    win32::ManualTickSource ticks;
    // noon UTC: the 5th of March in every zone the machine may have
    win32::ManualWallClock clock{Poco::DateTime(2024, 3, 5, 12, 0, 0).timestamp().epochMicroseconds()};
};

// Each row gives one combination of session, setting and property. Both values are compared
// exactly: "TRUE" for the setting and "true " or "1" for the property leave the text empty, as
// does a missing entry.
TEST_F(WatermarkTest, TheTextFollowsTheSessionAndBothSwitches) {
    Card(kMe, {{u"name", u"", u"爱丽丝"}});
    struct Case {
        const char* what;
        bool signedIn;
        const char16_t* enable;     // null: not configured
        const char16_t* property;  // null: no such property
        const char16_t* text;
    } cases[] = {
        {"signed out", false, u"true", u"true", u""},
        {"both on", true, u"true", u"true", u"alice 爱丽丝 2024/03/05"},
        {"switch in capitals", true, u"TRUE", u"true", u""},
        {"property missing", true, u"true", nullptr, u""},
        {"switch missing", true, nullptr, u"true", u""},
        {"property with a blank", true, u"true", u"true ", u""},
        {"property 1", true, u"true", u"1", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one fixture, so what the row before stored has to go. Otherwise "property
        // missing" would still find the "true" that "switch in capitals" left behind, and its null
        // would test nothing.
        Config().generalConfig.clear();
        Config().systemProperties.clear();
        if (c.signedIn) Session().SignIn();
        else Session().SignOut();
        if (c.enable) Config().generalConfig[u"watermark.enable"] = c.enable;
        if (c.property) Config().systemProperties[u"custom.desktop.watermark"] = c.property;
        EXPECT_EQ(CommonCall::GetWatermarkText(), CString(c.text));
    }
}

// With no Card call for the user, only the name in the middle falls back; the account and the date
// stay as they are.
TEST_F(WatermarkTest, AUserWithoutACardShowsTheUnknownName) {
    SwitchOn();
    EXPECT_EQ(CommonCall::GetWatermarkText(), CString(u"alice 未知用户 2024/03/05"));
}

TEST_F(WatermarkTest, OneUpdateReachesEveryViewAndLinkWithTheTextOfNow) {
    Card(kMe, {{u"name", u"", u"爱丽丝"}});
    WatermarkedView chat, info;
    WatermarkedLink oa, mail;
    CommonCall::RegisterViewWatermark(&chat);
    CommonCall::RegisterBrowserWatermark(&oa);
    // Being off doesn't skip the call: registration hands over one empty text, which is why the
    // list holds one element and isn't empty.
    EXPECT_EQ(chat.texts, std::vector<CString>{CString()});  // off at registration
    EXPECT_EQ(oa.texts, std::vector<CString>{CString()});

    SwitchOn();
    CommonCall::RegisterViewWatermark(&info);  // a window opened later gets the text at once
    CommonCall::RegisterBrowserWatermark(&mail);
    const CString on = u"alice 爱丽丝 2024/03/05";
    EXPECT_EQ(info.texts.back(), on);
    EXPECT_EQ(mail.texts.back(), on);
    CommonCall::UpdateAllWatermarks();
    for (const auto* texts : {&chat.texts, &info.texts, &oa.texts, &mail.texts}) {
        EXPECT_EQ(texts->back(), on);
    }
    // Two texts each, by different routes: chat got an empty one at registration and the real one
    // from the update, mail got the real one both times.
    EXPECT_EQ(chat.texts.size(), 2u);
    EXPECT_EQ(mail.texts.size(), 2u);

    // the switch goes off on the server: one pass empties them all
    Config().generalConfig[u"watermark.enable"] = u"false";
    CommonCall::UpdateAllWatermarks();
    for (const auto* texts : {&chat.texts, &info.texts, &oa.texts, &mail.texts}) EXPECT_EQ(texts->back(), CString());

    for (IView* view : {static_cast<IView*>(&chat), static_cast<IView*>(&info)}) CommonCall::UnregisterViewWatermark(view);
    CommonCall::UnregisterBrowserWatermark(&oa);
    CommonCall::UnregisterBrowserWatermark(&mail);
    // With all four gone this pass must add nothing, so the counts stay at three: registration,
    // the update while on, the update while off. The objects are locals registered by address, so
    // they also have to leave the lists before the test returns.
    CommonCall::UpdateAllWatermarks();
    EXPECT_EQ(chat.texts.size(), 3u);
    EXPECT_EQ(mail.texts.size(), 3u);
}

// Registration doesn't merge duplicates: view ends up with two entries beside the one of other,
// and each unregistration takes out one. The second view shows that removing the first leaves its
// neighbour alone.
TEST_F(WatermarkTest, AViewRegisteredTwiceLeavesAfterTwoUnregistrations) {
    WatermarkedView view, other;
    CommonCall::UnregisterViewWatermark(&view);  // not there: ignored
    CommonCall::RegisterViewWatermark(&view);
    CommonCall::RegisterViewWatermark(&other);
    CommonCall::RegisterViewWatermark(&view);
    view.texts.clear();
    CommonCall::UpdateAllWatermarks();
    // One update, two entries for the same view, hence two texts. The texts from registration were
    // cleared above so they don't count.
    EXPECT_EQ(view.texts.size(), 2u);
    CommonCall::UnregisterViewWatermark(&view);
    view.texts.clear();
    other.texts.clear();
    CommonCall::UpdateAllWatermarks();
    EXPECT_EQ(view.texts.size(), 1u);
    EXPECT_EQ(other.texts.size(), 1u);
    CommonCall::UnregisterViewWatermark(&view);
    CommonCall::UnregisterViewWatermark(&other);
    view.texts.clear();
    CommonCall::UpdateAllWatermarks();
    EXPECT_TRUE(view.texts.empty());
}

}  // namespace
