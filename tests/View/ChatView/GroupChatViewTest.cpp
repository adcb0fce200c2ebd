// The group and one-to-one conversation views headless in the chat window: the @ trigger as the user types,
// the drop-down under the caret (above it near the screen's bottom) with its keys, the mention put in;
// member rows made only when shown, the member search's threshold, dropped folders; the partner's card.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "View/ChatView/ChatFrame.h"
#include "View/ChatView/ChatViewAppTabHandler.h"
#include "View/ChatView/GroupChatView.h"
#include "View/ChatView/SingleChatView.h"
#include "View/ExtendedControls/SButtonEx.h"
#include "View/ExtendedControls/imre/RichEditCardOle.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/UICommon/ImageCache.h"
#include "platform/soui/richedit/RichTextServices.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SListView.h"
#include "platform/soui/STabCtrl.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/win32/Window.h"
#include "platform/win32/desktop/testing/FakeDesktop.h"
#include "tests/View/Main/MainViewFixture.h"
#include "tests/support/PictureFixture.h"

namespace SOUI {
namespace {

constexpr const char16_t* kGroupRoom = u"room0001@xqconference.localhost";
constexpr const char16_t* kPartner = u"bob@localhost";

class GroupChatViewTest : public MainViewFixture {
protected:
    void SetUp() override { StartUi(nullptr, "EN"); }
    void TearDown() override {
        if (frame) frame->CloseView();
        win32::PumpPendingMessages();
        MainViewFixture::TearDown();
    }
    void Open(const char16_t* id, int kind) {
        frame = new ChatFrame;
        frame->Event.Connect(this, &GroupChatViewTest::OnChatEvent);
        frame->CreateView(2, 100);
        frame->AddSessionView({id, kind});
        frame->UpdateWindow();
    }
    void OnChatEvent(int code, void* argument) {
        if (code == ChatViewEvent::kAtSearch) at.push_back(U(static_cast<ChatAtSearch*>(argument)->keyword));
        else if (code == ChatViewEvent::kMemberSearch) memberSearches.push_back(U(static_cast<ChatAtSearch*>(argument)->keyword));
        else if (code == ChatViewEvent::kEnterPressed) ++enters;
        else if (code == ChatViewEvent::kMemberMenu || code == ChatViewEvent::kMemberOpen)
            memberEvents.push_back(std::to_string(code) + " " + U(static_cast<ChatMemberEvent*>(argument)->memberId));
        else if (code == ChatViewEvent::kAppTabClicked) {
            auto* tab = static_cast<ChatAppTabEvent*>(argument);
            appTabs.push_back(U(tab->id) + " " + U(tab->appId) + " " + U(tab->entryId));
        }
        else if (code == ChatViewEvent::kMemberRows) {
            auto* rows = static_cast<ChatMemberIdList*>(argument);
            asked.insert(asked.end(), rows->ids.begin(), rows->ids.end());
            if (answerRows) {  // the presenter answers at once, as the group part does
                ChatGroupMemberItems items{rows->groupId, {}};
                for (const CString& id : rows->ids) items.items.push_back({id, u"Name " + id, u"", {}, 2, 0});
                frame->UpdateGroupMembers(items);
            }
        }
    }
    GroupChatView* Group() const { return dynamic_cast<GroupChatView*>(frame->FindSessionView(kGroupRoom)); }
    SImRichEdit* Input() const { return Group()->InputEdit(); }
    // Empties the input and types `text` into it as the input method delivers it.
    void Type(const SStringW& text) {
        Input()->SetFocus();
        frame->OnNativeText(text);
    }
    void Key(UINT vk) { frame->OnNativeKey(WM_KEYDOWN, vk, 0); }
    std::vector<CString> Names(int n) {
        std::vector<CString> names;
        for (int i = 0; i < n; ++i) {
            names.emplace_back();
            names.back().Format(u"Member %d", i);
        }
        return names;
    }

    ChatFrame* frame = nullptr;
    std::vector<std::string> at, memberSearches, appTabs, memberEvents;
    std::vector<CString> asked;
    bool answerRows = false;
    int enters = 0;
};

TEST_F(GroupChatViewTest, TheAtTriggerAsksWithTwoLettersOrOneChineseCharacter) {
    Open(kGroupRoom, 1);
    ASSERT_NE(Group(), nullptr);
    const struct {
        const char16_t* typed;
        std::vector<std::string> raised;
    } cases[] = {
        {u"@", {""}},
        {u"@a", {}},
        {u"@ab", {"ab"}},
        {u"@张", {"张"}},
        {u"hi @bo", {"bo"}},
        {u"no at", {}},
    };
    for (const auto& c : cases) {
        Group()->ClearInput();
        at.clear();
        Type(c.typed);
        EXPECT_EQ(at, c.raised) << U(c.typed);
    }
}

TEST_F(GroupChatViewTest, TheDropDownListsAllStaffFirstSixRowsHighAndKeysChooseWithoutSending) {
    Open(kGroupRoom, 1);
    Type(u"@me");
    Group()->ShowAtCandidates(Names(7));
    DropDownListWnd* dropDown = Group()->DropDown();
    ASSERT_NE(dropDown, nullptr);
    ASSERT_NE(dropDown->List(), nullptr);
    EXPECT_EQ(dropDown->List()->GetAdapter()->getCount(), 8);
    EXPECT_EQ(U(Group()->AtAdapter()->Names().front()), "All staff");
    const int listHeight = static_cast<int>(RectHeight(dropDown->List()->GetWindowRect()));
    EXPECT_EQ(listHeight, 6 * dropDown->List()->GetItemHeight());
    EXPECT_EQ(dropDown->List()->GetSel(), 0);

    // Down moves the selection, not the caret; Enter puts the mention in place of "@me" and sends nothing
    const CHARRANGE caret = Input()->GetSel();
    Key(VK_DOWN);
    Key(VK_DOWN);
    EXPECT_EQ(dropDown->List()->GetSel(), 2);
    EXPECT_EQ(Input()->GetSel().cpMin, caret.cpMin);
    Key(VK_RETURN);
    EXPECT_EQ(enters, 0);
    win32::PumpPendingMessages();
    EXPECT_EQ(Group()->DropDown(), nullptr);
    EditContent content{kGroupRoom, {}};
    frame->GetEditContent(content);
    std::string text;
    for (const ImItem& item : content.items) text += U(item.GetText());
    EXPECT_EQ(text, "@Member 1 ");
    // the input holds the mention as one marker object, then the space
    RichTextServices* input = Input()->GetTextServices();
    ASSERT_EQ(input->GetObjectCount(), 1);
    RichObjectInfo marker;
    ASSERT_TRUE(input->GetObject(0, marker));
    EXPECT_EQ(U(marker.object->GetObjectType()), "RichEditReminderOle");
    EXPECT_EQ(U(input->GetTextRange(0, -1)), "\xEF\xBF\xBC ");  // U+FFFC, the object's character
    auto* mention = dynamic_cast<RichEditReminderOle*>(marker.object);
    ASSERT_NE(mention, nullptr);
    EXPECT_EQ(U(mention->GetText()), "@Member 1");

    // a name that would break the input's XML goes in as text
    Group()->ClearInput();
    Type(u"@<b");
    Group()->ShowAtCandidates({u"<a&\"b'>"});
    Key(VK_DOWN);
    Key(VK_RETURN);
    content.items.clear();
    frame->GetEditContent(content);
    text.clear();
    for (const ImItem& item : content.items) text += U(item.GetText());
    EXPECT_EQ(text, "@<a&\"b'> ");
}

TEST_F(GroupChatViewTest, DeletingTheAtClosesTheDropDownAndAnEmptyListEndsIt) {
    Open(kGroupRoom, 1);
    Type(u"@ab");
    Group()->ShowAtCandidates(Names(2));
    ASSERT_NE(Group()->DropDown(), nullptr);
    for (int i = 0; i < 3; ++i) Key(VK_BACK);
    win32::PumpPendingMessages();
    EXPECT_EQ(Group()->DropDown(), nullptr);
    Type(u"@ab");
    Group()->ShowAtCandidates(Names(2));
    ASSERT_NE(Group()->DropDown(), nullptr);
    Group()->ShowAtCandidates({});
    win32::PumpPendingMessages();
    EXPECT_EQ(Group()->DropDown(), nullptr);
}

TEST_F(GroupChatViewTest, NearTheScreensBottomTheDropDownOpensAbove) {
    win32::FakeDesktop desktop;
    Open(kGroupRoom, 1);
    const RECT work = desktop.monitors[0].work;
    frame->MoveWindow(100, work.bottom - 520, 900, 600);  // the input ends below the work area
    frame->UpdateWindow();
    Type(u"@ab");
    Group()->ShowAtCandidates(Names(7));
    ASSERT_NE(Group()->DropDown(), nullptr);
    RECT caret{};
    ASSERT_TRUE(Input()->GetSelectionScreenRect(&caret));
    const RECT placed = Group()->DropDown()->GetWindowRect();
    EXPECT_EQ(placed.bottom, work.bottom);
    EXPECT_LT(placed.top, caret.bottom - 5);
    EXPECT_EQ(placed.left, caret.left - 5);
    // in the middle of the screen it opens under the caret
    Group()->ShowAtCandidates({});
    win32::PumpPendingMessages();
    frame->MoveWindow(100, 100, 900, 600);
    frame->UpdateWindow();
    Group()->ShowAtCandidates(Names(2));
    ASSERT_TRUE(Input()->GetSelectionScreenRect(&caret));
    EXPECT_EQ(Group()->DropDown()->GetWindowRect().top, caret.bottom - 5);
}

TEST_F(GroupChatViewTest, MemberRowsAreMadeOnlyWhenShownAndTheSearchNeedsTwoLetters) {
    Open(kGroupRoom, 1);
    answerRows = true;
    std::vector<CString> ids;
    for (int i = 0; i < 2000; ++i) {
        ids.emplace_back();
        ids.back().Format(u"u%d@localhost", i);
    }
    frame->InitGroupMembers({kGroupRoom, {ImMessageRecord{0, 0, ids, {}, {}}}});
    frame->UpdateWindow();
    EXPECT_GT(asked.size(), 0u);
    EXPECT_LT(asked.size(), 60u);  // the rows in sight, not the 2,000
    EXPECT_EQ(asked.front(), ids.front());
    const std::size_t first = asked.size();
    // loaded rows do not ask again; scrolling asks for the new ones only
    Group()->Members()->DoUpdateGroupUser();
    frame->UpdateWindow();
    EXPECT_EQ(asked.size(), first);
    Group()->MemberList()->EnsureVisible(1000);
    frame->UpdateWindow();
    EXPECT_GT(asked.size(), first);
    EXPECT_LT(asked.size(), 2 * first + 2);
    EXPECT_TRUE(Group()->Members()->Records()[1000].loaded);
    SItemPanel* row = Group()->MemberList()->GetItemPanel(1000);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(U(row->FindChildByName(u"LblNickName")->GetWindowText()), "Name u1000@localhost");
    EXPECT_EQ(U(row->GetName()), "u1000@localhost");
    // a row's right click asks for the member's menu, its double click opens his chat; a click neither
    for (SOUI::EventArgs* inner : std::initializer_list<SOUI::EventArgs*>{
             new EventItemPanelRclick(row), new EventItemPanelDbclick(row), new EventItemPanelClick(row)}) {
        Group()->MemberList()->FirePanelEvent(row, *inner);
        delete inner;
    }
    EXPECT_EQ(memberEvents,
              (std::vector<std::string>{std::to_string(ChatViewEvent::kMemberMenu) + " u1000@localhost",
                                        std::to_string(ChatViewEvent::kMemberOpen) + " u1000@localhost"}));

    // the member search: "a" raises nothing, "ab" raises 55 and results then replace the list
    auto* search = Group()->FindChildByName(u"EdtSearchGroup");
    ASSERT_NE(search, nullptr);
    search->SetWindowText(u"a");
    Group()->OnSearchTimer();
    EXPECT_TRUE(memberSearches.empty());
    frame->InitMemberList({kGroupRoom, {ImMessageRecord{0, 0, {ids[5]}, {}, {}}}});
    EXPECT_EQ(Group()->Members()->getCount(), 2000);  // not searching: ignored
    search->SetWindowText(u"ab");
    Group()->OnSearchTimer();
    EXPECT_EQ(memberSearches, std::vector<std::string>{"ab"});
    frame->InitMemberList({kGroupRoom, {ImMessageRecord{0, 0, {ids[5]}, {}, {}}}});
    EXPECT_EQ(Group()->Members()->getCount(), 1);
}

TEST_F(GroupChatViewTest, DroppedFoldersAreLeftOut) {
    Open(kGroupRoom, 1);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kx-drop-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "note.txt") << "x";
    Group()->DragDropFiles({W(dir / "folder"), W(dir / "note.txt")});
    EXPECT_EQ(Group()->DroppedFiles(), std::vector<SStringW>{W(dir / "note.txt")});
    std::filesystem::remove_all(dir);
}

TEST_F(GroupChatViewTest, TheCardShowsSixFurtherLinesOrEightWithoutMobileAndEmail) {
    Open(kPartner, 0);
    auto* view = dynamic_cast<SingleChatView*>(frame->FindSessionView(kPartner));
    ASSERT_NE(view, nullptr);
    UserCard card;
    card.id = kPartner;
    for (int i = 0; i < 10; ++i) {
        card.fields.push_back({CString(), u"V", i});
        card.fields.back().label.Format(u"L%d", i);
    }
    const struct {
        const char16_t* mobile;
        const char16_t* email;
        int mobileState;
        std::size_t lines;
        bool mobileShown;
    } cases[] = {
        {u"", u"", 1, 8, false},
        {u"138", u"b@x", 1, 6, true},
        {u"138", u"", 1, 7, true},
        {u"138", u"b@x", 2, 6, false},  // hidden by its show mode
    };
    for (const auto& c : cases) {
        card.mobile = c.mobile;
        card.email = c.email;
        card.mobileState = c.mobileState;
        frame->SetUserCard(card);
        EXPECT_EQ(view->CardLines().size(), c.lines) << U(c.mobile) << U(c.email);
        EXPECT_EQ(view->FindChildByName(u"EdtMobile")->IsVisible(), c.mobileShown);
        EXPECT_EQ(view->FindChildByName(u"WndRightPanelDynamic")->GetChildrenCount(), static_cast<int>(2 * c.lines));
    }
    EXPECT_EQ(U(view->CardLines().front().first->GetWindowText()), "L0:");
    // the remote-control bar: state 7 hides itself after 3 s unless another state comes first
    frame->SetRemoteCtrlState(kPartner, 7);
    EXPECT_TRUE(view->FindChildByName(u"WndRemoteCtrl")->IsVisible());
    EXPECT_FALSE(view->FindChildByName(u"BtnStopRemoteCtrl")->IsVisible());
    frame->SetRemoteCtrlState(kPartner, 8);
    EXPECT_TRUE(view->FindChildByName(u"BtnStopRemoteCtrl")->IsVisible());
    // a state goes to its partner's view, also while another conversation is shown
    frame->AddSessionView({u"carol@localhost", 0});
    frame->SetRemoteCtrlState(kPartner, 1);
    auto* carol = dynamic_cast<SingleChatView*>(frame->FindSessionView(u"carol@localhost"));
    ASSERT_NE(carol, nullptr);
    EXPECT_FALSE(carol->FindChildByName(u"WndRemoteCtrl")->IsVisible());
    EXPECT_EQ(U(view->FindChildByName(u"TxtRemoteCtrlMsg")->GetWindowText()), "A remotion control request is sendding...");
}

// The application tabs: three buttons to a page, one radio per page centred in the 200 dp panel, a
// button's click raising 53 with the ids of its name; names from the server are escaped into the layout.
TEST_F(GroupChatViewTest, ApplicationTabsThreeToAPageWithCentredRadiosAndClicksRaise53) {
    EXPECT_EQ(ChatViewAppTabHandler::RadioMargin(1), 92);
    EXPECT_EQ(ChatViewAppTabHandler::RadioMargin(2), 83);
    EXPECT_EQ(ChatViewAppTabHandler::RadioMargin(11), -2);
    Open(kPartner, 0);
    auto* view = dynamic_cast<SingleChatView*>(frame->FindSessionView(kPartner));
    ASSERT_NE(view, nullptr);
    auto* pages = view->FindChildByName2<STabCtrl>(u"TabAppContainer");
    SWindow* radios = view->FindChildByName(u"WndAppRadio");
    ASSERT_TRUE(pages && radios);
    ChatAppTabs tabs{kPartner, {}};
    for (const char16_t* name : {u"Approve", u"A&B <x>", u"Mail\"", u"Notes"}) {
        AppTabItem tab;
        tab.appId = u"oa@raroz.localhost";
        tab.id = CString(u"e\"") + name;
        tab.name = name;
        tabs.tabs.push_back(tab);
    }
    frame->SetAppTabs(tabs);
    frame->UpdateWindow();
    ASSERT_EQ(pages->GetItemCount(), 2);
    EXPECT_EQ(pages->GetItem(0)->GetChildrenCount(), 3);
    EXPECT_EQ(pages->GetItem(1)->GetChildrenCount(), 1);
    SWindow* second = pages->GetItem(0)->GetChild(1);
    EXPECT_EQ(U(second->GetName()), "oa@raroz.localhost---e\"A&B <x>");
    EXPECT_EQ(U(second->GetWindowText()), "A&B <x>");
    // the radios: the first at 83 dp, checked, the second 4 dp after it
    ASSERT_EQ(radios->GetChildrenCount(), 1);
    SWindow* row = radios->GetChild(0);
    ASSERT_EQ(row->GetChildrenCount(), 2);
    const RECT first = row->GetChild(0)->GetWindowRect(), next = row->GetChild(1)->GetWindowRect();
    EXPECT_EQ(first.left - radios->GetWindowRect().left, 83);
    EXPECT_EQ(next.left - first.right, 4);
    EXPECT_TRUE(row->GetChild(0)->IsChecked());
    EXPECT_FALSE(row->GetChild(1)->IsChecked());
    row->GetChild(1)->OnClick();
    EXPECT_EQ(pages->GetCurSel(), 1);
    EXPECT_TRUE(pages->GetItem(1)->IsVisible());
    pages->GetItem(1)->GetChild(0)->OnClick();
    second->OnClick();
    EXPECT_EQ(appTabs, (std::vector<std::string>{U(kPartner) + " oa@raroz.localhost e\"Notes",
                                                 U(kPartner) + " oa@raroz.localhost e\"A&B <x>"}));
    // a new list replaces the pages and the row; an empty one leaves nothing
    tabs.tabs.resize(1);
    frame->SetAppTabs(tabs);
    EXPECT_EQ(pages->GetItemCount(), 1);
    ASSERT_EQ(radios->GetChildrenCount(), 1);
    EXPECT_EQ(radios->GetChild(0)->GetChildrenCount(), 1);
    tabs.tabs.clear();
    frame->SetAppTabs(tabs);
    EXPECT_EQ(pages->GetItemCount(), 0);
    EXPECT_EQ(radios->GetChildrenCount(), 0);

    // a room's notice tab: its id carries "---" itself and splits at the first
    frame->AddSessionView({kGroupRoom, 1});
    AppTabItem notice;
    notice.appId = u"__GROUP_NOTICE_ID__";
    notice.id = u"__GROUP_NOTICE_ID__---extid";
    notice.name = u"Bulletin";
    frame->SetGroupAppTabs({kGroupRoom, {notice}});
    auto* groupPages = Group()->FindChildByName2<STabCtrl>(u"TabAppContainer");
    ASSERT_TRUE(groupPages && groupPages->GetItemCount() == 1);
    groupPages->GetItem(0)->GetChild(0)->OnClick();
    EXPECT_EQ(appTabs.back(), U(kGroupRoom) + " __GROUP_NOTICE_ID__ __GROUP_NOTICE_ID__---extid");
}

// An application tab's icon: the default until its picture is decoded, a later picture of the application
// in place (the same button), never a picture that cannot be decoded, and only the newest picture asked.
TEST_F(GroupChatViewTest, ApplicationTabIconsShowTheDefaultUntilTheirPictureAndTakeANewOneInPlace) {
    Open(kPartner, 0);
    auto* pages = frame->FindSessionView(kPartner)->FindChildByName2<STabCtrl>(u"TabAppContainer");
    ASSERT_NE(pages, nullptr);
    ImageCache* cache = ImageCache::GetInstance();
    ASSERT_NE(cache, nullptr);
    const auto picture = [&](const char* key, const char* colour) {
        const std::string path = env.dir / (std::string(key) + ".gif");
        kxtest::MakeGif(path, 40, 40, {{colour, 0}});
        return W(path);
    };
    const auto tabs = [&](const char16_t* key, const CString& path) {
        AppTabItem tab;
        tab.appId = u"oa@raroz.localhost";
        tab.id = u"approve";
        tab.name = u"Approve";
        tab.icon.avatar.key = key;
        tab.icon.avatar.path = path;
        return ChatAppTabs{kPartner, {tab}};
    };
    const auto button = [&] { return dynamic_cast<SButtonEx*>(pages->GetItem(0)->GetChild(0)); };
    const auto shows = [&](const char16_t* key) { return cache->GetCachedSkin(key) && button()->GetIcon() == cache->GetCachedSkin(key); };
    ISkinObj* defaultIcon = SApplication::getSingletonPtr()->GetSkin(u"skin.cv.app_icon", 100);
    ASSERT_NE(defaultIcon, nullptr);

    frame->SetAppTabs(tabs(u"default", picture("default", "blue")));
    ASSERT_NE(button(), nullptr);
    EXPECT_EQ(button()->GetIcon(), defaultIcon);  // until the picture is there
    ASSERT_TRUE(LoopUntil([&] { return shows(u"default"); }));

    // the application's picture arrives: the same button takes it
    SButtonEx* built = button();
    frame->UpdateAppTabIcons(tabs(u"real", picture("real", "red")));
    ASSERT_TRUE(LoopUntil([&] { return shows(u"real"); }));
    EXPECT_EQ(button(), built);
    // a picture that cannot be decoded leaves the icon as it is
    const std::string broken = env.dir / "broken";
    TempDir::Write(broken, "app icon 1");
    frame->UpdateAppTabIcons(tabs(u"broken", W(broken)));
    ASSERT_TRUE(LoopUntil([&] { return cache->IsCached(u"broken"); }));
    EXPECT_TRUE(shows(u"real"));
    // built with it: the default icon, not nothing
    frame->SetAppTabs(tabs(u"broken", W(broken)));
    EXPECT_EQ(button()->GetIcon(), defaultIcon);

    // built while the picture is decoding, built again meanwhile: the new button gets it
    const CString late = picture("late", "lime");
    frame->SetAppTabs(tabs(u"late", late));
    frame->SetAppTabs(tabs(u"late", late));
    ASSERT_TRUE(LoopUntil([&] { return shows(u"late"); }));
    // an older picture's decode that ends after a newer one was shown does not take its place
    frame->SetAppTabs(tabs(u"older", picture("older", "yellow")));
    frame->UpdateAppTabIcons(tabs(u"real", CString(u"/nowhere/cached-already")));
    EXPECT_TRUE(shows(u"real"));
    ASSERT_TRUE(LoopUntil([&] { return cache->IsCached(u"older"); }));
    EXPECT_TRUE(shows(u"real"));
}

}  // namespace
}  // namespace SOUI
