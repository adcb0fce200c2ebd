// The info window and its avatar dialog on the test's own X server with WebKit: a card of each kind drawn
// from a card record (compared with its reference picture), the avatar dialog's square dragged and
// resized by XTEST and taken back to the picture's pixels, and the three kinds of theme chosen through
// the theme presenter repainting the main window, the chat window and the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Module/Service/Data_UserSession.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Set/ThemePresenter.h"
#include "View/Browser/SCefWebView.h"
#include "View/ChatView/ChatFrame.h"
#include "View/InfoView/ChangeHeadDlg.h"
#include "View/InfoView/InfoDlg.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "platform/soui/Controls.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/soui/testing/RecordingFileDialogs.h"
#include "platform/win32/hotkey/testing/FakeHotKeys.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/platform/soui/ScreenSupport.h"
#include "tests/platform/soui/UiTestSupport.h"
#include "tests/support/GifBytes.h"
// Last: it brings Xlib, whose macros (None, Bool, Status) would clash with the headers above.
#include "tests/View/PageScreen.h"

namespace SOUI {
namespace {

namespace fs = std::filesystem;

class InfoWindowScreenTest : public MainViewFixture {
protected:
    // The main window grabs its hot keys: on the double, not on this test's X server, which is gone
    // before the process's own backend would let go of its connection.
    win32::testing::FakeHotKeys hotKeys;

    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << screen.Output();
        system = screen.CreateWindowSystem();
        ASSERT_NE(system, nullptr);
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        fs::create_directories(env.dir / "App/res");
        fs::copy(KX_SOURCE_DIR "/res/image", env.dir / "App/res/image", fs::copy_options::recursive);
        fs::copy(KX_SOURCE_DIR "/res/theme", env.dir / "App/res/theme", fs::copy_options::recursive);
        StartUi(system.get(), "CN");
        // the user's folder among the accounts' folders, whose pictures the pages may show
        GetUserFolders().userFolder = GetAppPaths().accountsFolder + u"alice#localhost/";
        fs::create_directories(U(GetUserFolders().userFolder));
        RegisterView<IInfoView, CInfoDlg>();
        input = XOpenDisplay(screen.Name().c_str());
        ASSERT_NE(input, nullptr);
    }
    void TearDown() override {
        for (IInfoView* card : cards) card->CloseView();
        if (chat) chat->CloseView();
        LoopUntilDueTimersRan();
        ThemePresenter::DestroyInstance();
        MainViewFixture::TearDown();
        system.reset();
        if (input) XCloseDisplay(input);
    }

    // A card window, filled with `card` once its page has loaded.
    CInfoDlg* OpenCard(const InfoCard& card) {
        auto* view = NewView<IInfoView>();
        cards.push_back(view);
        auto* dlg = dynamic_cast<CInfoDlg*>(view);
        pending[dlg] = card;
        view->EventSignal.Connect(this, &InfoWindowScreenTest::OnCardEvent);
        current = dlg;
        view->CreateView(0, 100);
        return dlg;
    }
    void OnCardEvent(int code, void* argument) {
        if (code == IInfoView::kPageLoaded && current) {
            current->InitInfo(pending[current]);
            filled.insert(current);
        }
        if (code == IInfoView::kAvatarChosen) {
            auto* c = static_cast<AvatarChoice*>(argument);
            chosen = fs::path(U(c->imagePath)).filename().string() + " " + std::to_string(c->x) + "," +
                     std::to_string(c->y) + "," + std::to_string(c->width) + "," + std::to_string(c->height);
        }
    }
    std::string Ask(SCefWebView* web, const SStringW& script) { return AskPage(web, script); }
    ::testing::AssertionResult Drawn(SHostWnd& window, SCefWebView* web) { return PageDrawn(input, window, web); }
    ::testing::AssertionResult Shows(SHostWnd& window, const std::string& reference) { return WindowShows(window, reference); }
    void Move(int x, int y) { PointerTo(input, x, y); }
    void Button(bool down) { PointerButton(input, down); }

    souitest::Screen& screen = souitest::Screen::Get();
    std::unique_ptr<IWindowSystem> system;
    Display* input = nullptr;
    std::vector<IInfoView*> cards;
    std::map<CInfoDlg*, InfoCard> pending;
    std::set<CInfoDlg*> filled;
    CInfoDlg* current = nullptr;
    ChatFrame* chat = nullptr;
    std::string chosen;
};

InfoCard Fixture(int kind, const CString& head) {
    InfoCard card;
    card.kind = kind;
    const CString name = u"张三 <b>O'Neil</b>";
    card.person.name = card.publicAccount.name = card.group.name = card.localContact.name = name;
    card.person.avatar.avatar.path = card.publicAccount.avatar.avatar.path = card.group.avatar.avatar.path = head;
    card.number.avatar.avatar.path = card.localContact.avatar.avatar.path = head;
    card.person.secondName = u"Zhang San";
    card.person.showSecondName = card.person.showSign = 1;
    card.person.sign = u"今天在深圳\n明天回北京";
    card.person.onlineState = u"WIN";
    card.person.enableFriend = 1;
    card.person.number = u"13800000001";
    card.person.nameEditable = card.person.signEditable = card.person.headLogoEditable = card.person.mobileEditable = 1;
    InfoContactItem phone;
    phone.type = InfoContactItem::kPhone;
    phone.label = u"手机";
    phone.value = phone.rawValue = u"13800000001";
    InfoContactItem mail;
    mail.type = InfoContactItem::kEmail;
    mail.label = u"邮箱";
    mail.value = mail.rawValue = u"zhang@kx.test";
    card.person.contactItems = {phone, mail};
    InfoCompanyBlock company;
    company.name = u"Kestrix 测试公司";
    company.id = u"kx-t1";
    InfoContactItem position;
    position.label = u"职位";
    position.value = u"工程师";
    position.position = 1;
    InfoContactItem dept;
    dept.type = InfoContactItem::kDepartment;
    dept.label = u"部门";
    dept.value = dept.rawValue = u"研发部";
    company.items = {position, dept};
    card.person.companyBlocks = {company};
    card.publicAccount.sign = u"每日新闻推送";
    card.publicAccount.admins = u"张三，李四";
    card.publicAccount.members = u"1024";
    card.publicAccount.depts = u"市场部";
    card.publicAccount.isSubscribe = 1;
    card.publicAccount.canChat = 1;
    card.group.sign = u"项目讨论";
    card.group.notify = card.group.add = 1;
    for (const char16_t* m : {u"Alice", u"Bob", u"Carol"}) card.group.members.push_back({CString(m) + u"@kx.test", {}, m});
    for (auto& m : card.group.members) m.avatar.avatar.path = head;
    card.group.companyGroups = {{u"kx-t1", u"Kestrix 测试公司"}};
    card.number.number = u"8002";
    card.localContact.number = u"4008001234";
    return card;
}

TEST_F(InfoWindowScreenTest, EachKindOfCardIsDrawnFromItsRecord) {
    const CString head = GetAppPaths().rootFolder + u"res/image/head_default.png";
    for (int kind : {InfoCard::kSelf, InfoCard::kPerson, InfoCard::kPublicAccount, InfoCard::kOwnGroup, InfoCard::kGroup,
                     InfoCard::kNumber, InfoCard::kLocalContact}) {
        SCOPED_TRACE(kind);
        CInfoDlg* dlg = OpenCard(Fixture(kind, head));
        ASSERT_TRUE(LoopUntil([&] { return filled.count(dlg) && dlg->GetPaintCount() > 0; }, 30000));
        ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));
        EXPECT_TRUE(Shows(*dlg, "info-kind-" + std::to_string(kind)));
        cards.back()->CloseView();
        cards.pop_back();
    }
}

// The own card is filled again whenever its data changes (the server's vCard, its metas, a presence): the
// edit panel the user opened stays open, what the user typed stays, the fields not touched take the new
// values, and the panel opened again holds the card's latest values. The mobile steps stay open too.
TEST_F(InfoWindowScreenTest, ARefillOfTheOwnCardKeepsTheOpenEditPanelAndWhatTheUserTyped) {
    InfoCard own = Fixture(InfoCard::kSelf, GetAppPaths().rootFolder + u"res/image/head_default.png");
    CInfoDlg* dlg = OpenCard(own);
    ASSERT_TRUE(LoopUntil([&] { return filled.count(dlg) && dlg->GetPaintCount() > 0; }, 30000));
    SCefWebView* web = dlg->WebView();
    const SStringW panel =
        u"var $ = function (id) { return document.getElementById(id); };"
        u"kx.post('Probe', [$('in-edit-panel').hidden, $('in-edit-name').value, $('in-edit-sign').value,"
        u"                  $('in-name').textContent, $('in-mobile').hidden].join('|'));";
    EXPECT_EQ(Ask(web, u"document.getElementById('in-edit').click();"
                       u"var s = document.getElementById('in-edit-sign'); s.value = '新签名';"
                       u"s.dispatchEvent(new Event('input', {bubbles: true}));" + panel),
              "false|张三 <b>O'Neil</b>|新签名|张三 <b>O'Neil</b>(Zhang San)|true");

    own.person.name = u"张三丰";
    own.person.sign = u"服务器的签名";
    static_cast<IInfoView*>(dlg)->InitInfo(own);
    EXPECT_EQ(Ask(web, panel), "false|张三丰|新签名|张三丰(Zhang San)|true");
    // cancelled and opened again: the card's values
    EXPECT_EQ(Ask(web, u"document.getElementById('in-edit-cancel').click(); document.getElementById('in-edit').click();" + panel),
              "false|张三丰|服务器的签名|张三丰(Zhang San)|true");

    // the mobile change's first step, then a refill
    EXPECT_EQ(Ask(web, u"document.querySelector('[data-event=OnBtnChangePhone]').click();" + panel),
              "true|张三丰|服务器的签名|张三丰(Zhang San)|false");
    static_cast<IInfoView*>(dlg)->InitInfo(own);
    EXPECT_EQ(Ask(web, panel), "true|张三丰|服务器的签名|张三丰(Zhang San)|false");
}

TEST_F(InfoWindowScreenTest, TheAvatarDialogsSquareIsDraggedAndResizedAndComesBackInThePicturesPixels) {
    const std::string wide = env.dir / "wide.gif";
    std::ofstream(wide, std::ios::binary) << kxtest::GifBytes(840, 420, {{"blue", 0}});
    RecordingFileDialogs dialogs;
    dialogs.Choose(W(wide));
    CInfoDlg* dlg = OpenCard(Fixture(InfoCard::kSelf, GetAppPaths().rootFolder + u"res/image/head_default.png"));
    ASSERT_TRUE(LoopUntil([&] { return filled.count(dlg) && dlg->GetPaintCount() > 0; }, 30000));
    ASSERT_TRUE(Drawn(*dlg, dlg->WebView()));

    // the avatar is clicked: the dialog opens, its picture chosen, the square framed by the pointer
    bool played = false;
    RepeatUntil([&] {
        CChangeHeadDlg* avatar = CChangeHeadDlg::Shown();
        if (!avatar || !avatar->IsModal() || !avatar->IsWindowVisible()) return false;
        played = true;
        const std::string ready = Ask(avatar->WebView(), u"kx.post('Probe', document.getElementById('hl-upload') ? 'ready' : '')");
        EXPECT_EQ(ready, "ready");
        avatar->WebView()->ExecuteJavaScript(u"document.getElementById('hl-upload').click()");
        EXPECT_TRUE(LoopUntil([&] { return !avatar->SelectedFile().IsEmpty(); }, 10000));
        const std::string square = Ask(avatar->WebView(),
                                       u"var s = document.getElementById('hl-square'); var r = s.getBoundingClientRect();"
                                       u"if (!s.hidden && r.width > 0) kx.post('Probe', [r.left, r.top, r.width].map(Math.round).join(','));");
        int left = 0, top = 0, side = 0;
        EXPECT_EQ(std::sscanf(square.c_str(), "%d,%d,%d", &left, &top, &side), 3) << square;
        const RECT page = avatar->WebView()->GetWindowRect();
        const RECT win = avatar->GetWindowRect();
        const int x0 = win.left + page.left + left, y0 = win.top + page.top + top;
        // dragged by its inside 30 right and 20 down
        Move(x0 + side / 2, y0 + side / 2);
        Button(true);
        Move(x0 + side / 2 + 15, y0 + side / 2 + 10);
        Move(x0 + side / 2 + 30, y0 + side / 2 + 20);
        Button(false);
        // its corner 10 further out
        Move(x0 + 30 + side, y0 + 20 + side);
        Button(true);
        Move(x0 + 30 + side + 5, y0 + 20 + side + 5);
        Move(x0 + 30 + side + 10, y0 + 20 + side + 10);
        Button(false);
        Move(win.right + 40, win.bottom + 40);
        EXPECT_TRUE(Drawn(*avatar, avatar->WebView()));
        EXPECT_TRUE(Shows(*avatar, "avatar-dialog"));
        avatar->WebView()->ExecuteJavaScript(u"document.getElementById('hl-ok').click()");
        return true;
    });
    // the own avatar, at the top left of the card
    const RECT card = dlg->GetWindowRect();
    Move(card.left + 68, card.top + 92);
    Button(true);
    Button(false);
    ASSERT_TRUE(LoopUntil([&] { return !chosen.empty(); }, 60000));
    EXPECT_TRUE(played);
    // the picture is 840 x 420 (the basis shows it at 420 x 210): its square of 126 in the middle, moved
    // by (30, 20) and grown by 10, doubled
    EXPECT_EQ(chosen, "wide.gif 354,124,272,272");
}

TEST_F(InfoWindowScreenTest, EachKindOfThemeRepaintsTheMainWindowTheChatWindowAndTheCard) {
    ThemePresenter* themes = ThemePresenter::GetInstance();
    themes->LoadBuildinThemes();
    CMainDlg* main = Open(0, 100);
    main->ShowWindow(SW_SHOW);  // as after the sign-in
    chat = new ChatFrame;
    chat->CreateView(0, 100);
    CInfoDlg* card = OpenCard(Fixture(InfoCard::kNumber, GetAppPaths().rootFolder + u"res/image/head_default.png"));
    ASSERT_TRUE(LoopUntil([&] { return filled.count(card) && card->GetPaintCount() > 0; }, 30000));
    ASSERT_TRUE(Drawn(*card, card->WebView()));
    const std::string custom = env.dir / "custom.gif";
    std::ofstream(custom, std::ios::binary) << kxtest::GifBytes(64, 64, {{"lime", 0}});

    // the caption's title and minimise glyph as the screen shows them: pixels of light ink and of dark ink
    const auto captionInk = [](SHostWnd& window) {
        SAutoRefPtr<IBitmap> shot;
        shot.Attach(window.CaptureWindow());
        int light = 0, dark = 0;
        SWindow* caption = window.FindChildByName(u"caption");
        if (!shot || !caption) return std::make_pair(light, dark);
        for (SWindow* child = caption->GetWindow(GSW_FIRSTCHILD); child; child = child->GetWindow(GSW_NEXTSIBLING)) {
            if (!dynamic_cast<SStatic*>(child) && child->GetName() != u"BtnSysMin") continue;
            const RECT r = child->GetWindowRect();
            for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, shot->Height()); ++y)
                for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, shot->Width()); ++x) {
                    const std::uint32_t p = shot->Pixels()[static_cast<std::size_t>(y) * shot->Width() + x];
                    const int luma = (299 * ((p >> 16) & 0xFF) + 587 * ((p >> 8) & 0xFF) + 114 * (p & 0xFF)) / 1000;
                    light += luma >= 220;
                    dark += luma <= 50;
                }
        }
        return std::make_pair(light, dark);
    };
    const struct Step {
        std::function<void()> choose;
        const char* skin;
        const char* reference;
        bool lightCaption;
    } steps[] = {
        {[&] { themes->ApplyColorTheme({0x3F8CF5, 0xF5E6D9}); }, "skin.theme.color", "info-theme-color", false},
        // dusk is dark under the caption, the lime picture light
        {[&] { themes->ApplyBuildinTheme(u"dusk"); }, "skin.theme.image", "info-theme-buildin", true},
        {[&] { ASSERT_TRUE(themes->SelectCustomTheme(W(custom))); }, "skin.theme.image", "info-theme-custom", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.reference);
        const int mainPaints = main->GetPaintCount(), chatPaints = chat->GetPaintCount(), cardPaints = card->GetPaintCount();
        step.choose();
        // a picture reaches the windows once it is read
        EXPECT_TRUE(LoopUntil([&] {
            return ThemeMessageHandler::IsThemeLoaded() && main->GetPaintCount() > mainPaints &&
                   chat->GetPaintCount() > chatPaints && card->GetPaintCount() > cardPaints;
        })) << main->GetPaintCount() - mainPaints << " " << chat->GetPaintCount() - chatPaints << " " << card->GetPaintCount() - cardPaints;
        for (SHostWnd* window : std::initializer_list<SHostWnd*>{main, chat, card})
            EXPECT_EQ(U(window->FindChildByName(u"WndBk")->GetAttribute(u"skin")), step.skin);
        EXPECT_TRUE(Shows(*card, step.reference));
        const auto [light, dark] = captionInk(*card);
        EXPECT_GT(step.lightCaption ? light : dark, 20) << light << " light, " << dark << " dark";
        EXPECT_EQ(step.lightCaption ? dark : light, 0) << light << " light, " << dark << " dark";
    }
}

}  // namespace
}  // namespace SOUI
