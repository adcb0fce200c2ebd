// The customer-service presenter against a recording visitor-search window and the scripted session: one
// window per account brought to the front, the page's address once the identity arrives (its properties
// URL-safe), the conversations a page opens, and logging out closing every window.
#include "Presenter/CustomerService/CustomerServicePresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/ViewRegistry.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/CustomerService/ICustomerServiceView.h"
#include "base/Base64.h"
#include "tests/Presenter/Base/CommonCallFixture.h"

namespace customer_service_test {

// The window owns itself: CloseView deletes it. What it recorded therefore sits in static lists,
// which can still be read when the window is gone, and live shows which windows exist at the
// moment.
class RecordingServiceView : public ICustomerServiceView {
public:
    static inline std::vector<RecordingServiceView*> live;
    static inline std::vector<std::string> calls;
    RecordingServiceView() { live.push_back(this); }
    ~RecordingServiceView() override { std::erase(live, this); }
    void CreateView(int, int) override {
        calls.push_back("create");
        // Reports ready from within CreateView, so whatever the presenter does on that signal has
        // already run when Open returns.
        ReadySignal.Emit();
    }
    void CloseView() override {
        calls.push_back("close");
        // Nothing of the object may be used after this line, and a pointer a test holds to the
        // view is no longer valid.
        delete this;
    }
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    void LoadUrl(const CString& url) override { calls.push_back("load " + U(url)); }
    void ActivateView() override { calls.push_back("activate"); }
};

class CustomerServicePresenterTest : public CommonCallFixture {
protected:
    // The call log is static and would carry over from the test before, so it is cleared here. The
    // host set here is the one expected in the page's address.
    void SetUp() override {
        RegisterHelperModules();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        env.LoadModules<AppEnvironment::Threads::None>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";
        GetAccountInfo().runAddr.host = u"im.kx.test";
        RegisterView<ICustomerServiceView, RecordingServiceView>();
        RecordingServiceView::calls.clear();
        ChatPresenter::SetOpenChatSessionForTesting([this](const CString& id, const CString& msg) {
            opened.push_back(U(id) + "|" + U(msg));
        });
    }
    void TearDown() override {
        // Removes both accounts whether or not the test left them open, so removing an absent one
        // has to be harmless. A test that opens a further account must add it here, or its
        // presenter stays for the next test.
        for (const char16_t* id : {u"svc1@dururodi.kx.test", u"svc2@dururodi.kx.test"}) CustomerServicePresenter::Remove(id);
        ChatPresenter::SetOpenChatSessionForTesting({});
        CommonCallFixture::TearDown();
    }
    ScriptedUserSession& Session() { return *ModuleSingleton<ScriptedUserSession>::s_instance; }
    std::vector<std::string> opened;
};

TEST_F(CustomerServicePresenterTest, OneWindowPerAccountItsPageAndLogoutClosingThemAll) {
    CustomerServicePresenter::Open(u"svc1@dururodi.kx.test");
    CustomerServicePresenter::Open(u"svc1@dururodi.kx.test");
    CustomerServicePresenter::Open(u"svc2@dururodi.kx.test");
    EXPECT_EQ(RecordingServiceView::live.size(), 2u);
    EXPECT_EQ(RecordingServiceView::calls, (std::vector<std::string>{"create", "activate", "create"}));

    // One answer serves one waiting window, the one opened first: the properties decoded below
    // name svc1. The next answer then goes to svc2.
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u"tok+en/1"}}));
    const std::string load = RecordingServiceView::calls.back();
    // The identity has to be escaped for the address: in tok+en/1 the plus becomes %2B and the
    // slash %2F.
    const std::string prefix = "load https://im.kx.test:9091/viz/client/pages?userIdentify=tok%2Ben%2F1&properties=";
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // It must stop the test on failure, because the cut below counts from the prefix's length.
    ASSERT_EQ(load.rfind(prefix, 0), 0u) << load;
    const std::string properties = load.substr(prefix.size(), load.find("&_lang=") - prefix.size());
    // These three characters of ordinary Base64 have a meaning of their own in an address, so
    // neither they nor padding may appear.
    EXPECT_EQ(properties.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(Base64::DecodeUrlSafe(properties),
              "{\"service\":\"ext.visitor\",\"actionKey\":\"visitorSearch\",\"publicAccountJID\":\"svc1@dururodi.kx.test\"}");
    // an empty identity: no page
    RecordingServiceView::calls.clear();
    ASSERT_TRUE(Session().AnswerSystemProperty(0, {{u"client.oauth.userIdentify", u""}}));
    EXPECT_TRUE(RecordingServiceView::calls.empty());

    Session().LogoutSignal.Emit(0);
    EXPECT_TRUE(RecordingServiceView::live.empty());
    EXPECT_FALSE(CustomerServicePresenter::IsOpen(u"svc1@dururodi.kx.test"));
    EXPECT_FALSE(CustomerServicePresenter::IsOpen(u"svc2@dururodi.kx.test"));
}

TEST_F(CustomerServicePresenterTest, ThePageOpensConversationsByTypeAndClosingEndsThePresenter) {
    CustomerServicePresenter::Open(u"svc1@dururodi.kx.test");
    RecordingServiceView* view = RecordingServiceView::live.at(0);
    // Nine messages, five conversations. The type may be a number or a string and decides the
    // domain added to the id; without a messageId the second part stays empty. An unknown type, a
    // missing id, text that is not JSON and an empty text open nothing.
    for (const char16_t* json : {u"{\"type\":4,\"id\":\"v1\",\"messageId\":\"m1\"}", u"{\"type\":\"4\",\"id\":\"v2\"}",
                                 u"{\"type\":1,\"id\":\"r1\"}", u"{\"type\":2,\"id\":\"bob\"}", u"{\"type\":3,\"id\":\"pa\"}",
                                 u"{\"type\":9,\"id\":\"x\"}", u"{\"type\":4}", u"not json", u""})
        view->Event.Emit2(ICustomerServiceView::kOpenConversation, json);
    EXPECT_EQ(opened, (std::vector<std::string>{"v1@xqvisitor.kx.test|m1", "v2@xqvisitor.kx.test|",
                                                "r1@xqconference.kx.test|", "bob@kx.test|", "pa@dururodi.kx.test|"}));
    // The presenter closes the view in answer to the view's own signal, so the view is deleted
    // while it is still emitting. The pointer must not be used after this line.
    view->Event.Emit2(ICustomerServiceView::kClosing, CString());
    EXPECT_FALSE(CustomerServicePresenter::IsOpen(u"svc1@dururodi.kx.test"));
    EXPECT_TRUE(RecordingServiceView::live.empty());
}

}  // namespace customer_service_test
