// The conversation view's menus and operations headless in the chat window: the composed menus and what
// they raise, a right click in the history, the input's edit menu, the message commands of the view
// (copy a whole message, save a picture's copy), the toolbar's font and capture menus, closing with
// unsent input, the history button, the split button, and the choosers picking several files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Module/Service/Data_UserSession.h"
#include "Presenter/Base/ContextMenus.h"
#include "View/ChatView/ChatFrame.h"
#include "View/ChatView/ChatView.h"
#include "View/ChatView/ChatViewMenuHandler.h"
#include "View/ChatView/ChatViewMessageHandler.h"
#include "View/ExtendedControls/imre/SImRichEdit.h"
#include "View/Main/XQMessageBox.h"
#include "base/IniSettings.h"
#include "base/TimeHelper.h"
#include "platform/soui/SMenuEx.h"
#include "platform/soui/testing/LoopUntil.h"
#include "platform/soui/testing/RecordingFileDialogs.h"
#include "platform/win32/Window.h"
#include "tests/View/Main/MainViewFixture.h"

namespace SOUI {
namespace chat_menus_test {

// Drives a real chat frame holding one conversation, with bob, and checks what it raises. The
// fixture turns the events it knows into short texts and keeps them in the order they came; the
// tests act on the frame or its view and compare that record, the menu shown, the clipboard or the
// dialogs asked. A menu or message box is answered from a repeated check that is set up before the
// call that opens it, so the answer comes first in the code. Files and the user's settings live in
// a temporary folder that goes with the fixture.
constexpr const char16_t* kBob = u"bob@localhost";

// Builds a message with a single text element, dated now. It counts as received unless the caller
// passes 0, which makes it one of the user's own.
ChatItem Item(const std::string& id, const std::string& text, int received = 1) {
    ChatItem item;
    item.msgId = W(id);
    item.label = u"bob";
    item.isReceived = received;
    item.dateTime = TimeHelper::Now();
    item.items = {{{u"Type", u"Text"}, {u"Text", W(text)}}};
    return item;
}

// A picture of one pixel.
std::string Png() {
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49,
        0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0x60, 0xf8, 0x5f, 0x0f, 0x00, 0x02, 0x87, 0x01, 0x80, 0xeb, 0x47, 0xba,
        0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The length is passed because the bytes contain zeros; built from the pointer alone, the
    // string would end at the first of them.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The ids and enabled states of the menu on screen, then `choose` (0 dismisses it).
struct MenuSeen {
    std::vector<std::pair<int, bool>> items;
};

// Call this before opening the menu: the check returns false and is repeated until a menu is up,
// then ends it with the given id. The target of the seen pointer must live until then.
void ChooseWhenShown(int choose, MenuSeen* seen = nullptr) {
    RepeatUntil([choose, seen] {
        SHostWnd* shown = SMenuEx::GetShownMenuWnd();
        if (!shown) return false;
        if (seen) {
            // Entries of an earlier menu are dropped, so a test can use one record for several
            // menus.
            seen->items.clear();
            // Walks the menu's direct children in order; those without a positive id are not
            // recorded. This has to happen before EndMenu, while the menu is still up.
            for (SWindow* c = shown->GetRoot()->GetWindow(GSW_FIRSTCHILD); c; c = c->GetWindow(GSW_NEXTSIBLING))
                if (c->GetID() > 0) seen->items.emplace_back(c->GetID(), !c->IsDisabled());
        }
        SMenuEx::EndMenu(choose);
        return true;
    });
}

class ChatMenusTest : public MainViewFixture {
protected:
    void SetUp() override {
        RegisterModuleOf<IData_UserSession, CData_UserSession>();  // the server's clock
        StartUi(nullptr, "EN");
        // Settings go to a file in the test's own folder, so a value a test sets, such as the
        // capture mode, stays out of a real user's configuration.
        GetUserConfig()->SetPath(W(dir / "user.ini"));
        frame = new ChatFrame;
        // Connected before the view is created, so events raised while building are recorded too;
        // the clear at the end of the setup drops them and a test starts from an empty record.
        frame->Event.Connect(this, &ChatMenusTest::OnChatEvent);
        frame->CreateView(2, 100);
        frame->AddSessionView({kBob, 0});
        view = frame->FindSessionView(kBob);
        ASSERT_NE(view, nullptr);
        frame->UpdateWindow();
        seen.clear();
    }
    void TearDown() override {
        // The view is closed before the base fixture tears down what it started.
        frame->CloseView();
        MainViewFixture::TearDown();
    }
    // The argument is an untyped pointer whose real type depends on the code, so a new case must
    // cast to the type raised with that code. The values are turned into text during the call, and
    // nothing keeps the pointer afterwards.
    void OnChatEvent(int code, void* argument) {
        std::string text;
        switch (code) {
            case ChatViewEvent::kMenuCommand: {
                auto* c = static_cast<ChatMenuCommand*>(argument);
                text = std::to_string(c->command) + " " + U(c->target);
                break;
            }
            case ChatViewEvent::kMessageMenu: {
                auto* m = static_cast<ChatMessageMenu*>(argument);
                // Kind, message id and selection flag, parted by spaces: "1 m1 0" for a hit on m1
                // without a selection. An empty id leaves two spaces in a row, as in "0  0".
                text = std::to_string(m->kind) + " " + U(m->messageId) + " " + std::to_string(m->hasSelection);
                break;
            }
            case ChatViewEvent::kFontSize:
            case ChatViewEvent::kScreenCapture:
            case ChatViewEvent::kPhoneCall:
                // The three codes above share one argument type, so only the number is recorded;
                // the code kept beside it tells them apart.
                text = std::to_string(static_cast<ChatValueEvent*>(argument)->value);
                break;
            case ChatViewEvent::kQueryShowAsFile:
                text = U(static_cast<ChatShowAsFile*>(argument)->path);
                break;
            case ChatViewEvent::kCloseSession:
                text = U(*static_cast<CString*>(argument));
                break;
            default:
                // Leaves before the push below, so other events never reach the record.
                return;
        }
        seen.push_back({code, text});
    }
    // Gives the texts of one code in the order they were raised, so comparing the whole list also
    // proves that nothing extra came.
    std::vector<std::string> Of(int code) const {
        std::vector<std::string> out;
        for (const Seen& s : seen)
            if (s.code == code) out.push_back(s.argument);
        return out;
    }
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = dir / name;
        // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end
        // of the statement, so the file is complete when the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Made by a member initialiser, hence before SetUp, which already needs the folder. The
    // process id in the name keeps test programs running side by side apart.
    std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("kx_chat_menus_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    // Runs after TearDown, when the view has been closed.
    ~ChatMenusTest() override { std::filesystem::remove_all(dir); }
    ChatFrame* frame = nullptr;
    ChatView* view = nullptr;
    std::vector<Seen> seen;
};

TEST_F(ChatMenusTest, AComposedMenuShowsTheEntriesWithTextAndRaisesTheChoiceOrZero) {
    ContextMenuRequest menu;
    menu.cursor = POINT{50, 50};
    menu.targetId = u"bob@localhost:m1";
    MenuItemInfo own(117);
    own.flags = 8;
    own.text = u"Translate";
    MenuItemInfo disabled(113);
    disabled.enabled = 0;
    menu.items = {MenuItemInfo(110), MenuItemInfo(146), disabled, own, MenuItemInfo(157), MenuItemInfo(101)};
    MenuSeen shown;
    ChooseWhenShown(110, &shown);
    frame->ShowMenu(menu);
    // 146 and 157 have no text and are left out; 113 shows disabled
    EXPECT_EQ(shown.items, (std::vector<std::pair<int, bool>>{{110, true}, {113, false}, {117, true}, {101, true}}));
    // Dismissing is reported as well: the second event carries command 0 with the same target, so
    // a receiver can tell that the menu closed without a choice.
    ChooseWhenShown(0);
    frame->ShowMenu(menu);
    EXPECT_EQ(Of(ChatViewEvent::kMenuCommand), (std::vector<std::string>{"110 bob@localhost:m1", "0 bob@localhost:m1"}));
    // nothing to show raises nothing
    seen.clear();
    // No answer is set up here, because a request without entries is expected to open no menu.
    frame->ShowMenu(ContextMenuRequest{});
    EXPECT_TRUE(Of(ChatViewEvent::kMenuCommand).empty());
    // The English text comes from the language given to StartUi in the setup.
    EXPECT_EQ(U(view->MenuHandler()->Text(113)), "Delete");
    EXPECT_EQ(view->MenuHandler()->Text(146), CString());
}

TEST_F(ChatMenusTest, ARightClickInTheHistoryReportsWhatWasHit) {
    view->EnableTitle(true);  // avatars take the pointer
    view->MessageHandler()->ShowMessages(ChatMessagePage{kBob, {Item("m1", "hello there")}, {}, 0, 0});
    // Brings the layout up to date before the avatar's rectangle is read for the click.
    frame->UpdateWindow();
    SImRichEdit* history = view->RecordEdit();
    RichEditContent* block = history->FindContentById(u"m1");
    ASSERT_NE(block, nullptr);
    RichEditObj* avatar = block->FindChildByName(u"avatar");
    ASSERT_NE(avatar, nullptr);
    const RECT rc = avatar->GetRect();
    view->MenuHandler()->OnRecordContextMenu(POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
    // far below every block: nothing of a message
    const RECT client = history->GetClientRect();
    view->MenuHandler()->OnRecordContextMenu(POINT{client.right - 20, client.bottom - 5});
    EXPECT_EQ(Of(ChatViewEvent::kMessageMenu), (std::vector<std::string>{"1 m1 0", "0  0"}));

    // the classes of the objects of a message
    struct Case {
        const char16_t* cls;
        const char16_t* type;
        int kind;
    } cases[] = {{u"avatar", u"", 1},      {u"bubble", u"", 2},      {u"img", u"Image", 3},     {u"file", u"", 4},
                 {u"voice", u"", 5},       {u"extMsg", u"", 6},      {u"articles", u"", 7},     {u"shortvideo", u"", 8},
                 {u"img", u"Emoticon", 9}, {u"img", u"Smiley", 10},  {u"img", u"Other", -1},    {u"text", u"", 0}};
    // For an img object the type decides: Image gives 3, Emoticon 9, Smiley 10 and an unknown type
    // -1. The class text gives 0, the same kind as a click that hits no message.
    for (const Case& c : cases)
        EXPECT_EQ(ChatViewMenuHandler::MenuKindOf(c.cls, c.type), c.kind) << U(c.cls) << " " << U(c.type);
}

TEST_F(ChatMenusTest, CopyingAWholeMessagePutsItsRichContentOnTheClipboard) {
    view->MessageHandler()->ShowMessages(ChatMessagePage{kBob, {Item("m1", "first"), Item("m2", "second <&> text", 0)}, {}, 0, 0});
    // Command 0 copies the message named by its id, whatever is selected; further down, 3 selects
    // everything and 4 clears the history.
    frame->DoMessageCommand({kBob, 0, u"m2", CString()});
    const ClipboardData data = WindowSystem().GetClipboard();
    // Inside the CDATA section the characters <&> stand unescaped, so the exact text can be
    // searched for.
    EXPECT_NE(U(data.richContent).find("<![CDATA[second <&> text]]>"), std::string::npos) << U(data.richContent);
    EXPECT_EQ(U(data.richContent).find("first"), std::string::npos);
    EXPECT_NE(U(data.text).find("second <&> text"), std::string::npos);
    // an unknown message copies nothing
    WindowSystem().SetClipboard(ClipboardData{});
    frame->DoMessageCommand({kBob, 0, u"gone", CString()});
    EXPECT_TRUE(WindowSystem().GetClipboard().IsEmpty());
    // select all, then clear
    frame->DoMessageCommand({kBob, 3, u"m1", CString()});
    const CHARRANGE all = view->RecordEdit()->GetSel();
    EXPECT_GT(all.cpMax - all.cpMin, 10);
    frame->DoMessageCommand({kBob, 4, u"m1", CString()});
    // The command names m1, yet m2 is gone as well: clearing works on the whole history.
    EXPECT_EQ(view->RecordEdit()->GetContentCount(), 0u);
}

TEST_F(ChatMenusTest, ASavedCopyIsNamedByTheTimeWithItsExtensionOrPng) {
    const std::string source = WriteFile("picture", "not much");
    RecordingFileDialogs dialogs;
    const std::string target = (dir / "copy.png").string();
    // The answer is set before SaveAs asks; the dialogs object also keeps each request, from which
    // the proposed name is read below.
    dialogs.Choose(W(target));
    view->MenuHandler()->SaveAs(W(source));
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    const std::string name = U(dialogs.Requests()[0].fileName);
    // 14 characters of time and the 4 of ".png" make 18; the source file has no extension of its
    // own.
    EXPECT_EQ(name.size(), 18u) << name;
    EXPECT_TRUE(name.ends_with(".png")) << name;
    std::ifstream copied(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "not much");
    // An extension keeps its case. In the next line the dot belongs to the folder a.b and must not
    // be taken for one, and a name ending in a bare dot also gets .png.
    EXPECT_TRUE(U(ChatViewMenuHandler::SaveName(u"/a.b/photo.JPG")).ends_with(".JPG"));
    EXPECT_TRUE(U(ChatViewMenuHandler::SaveName(u"/a.b/photo")).ends_with(".png"));
    EXPECT_TRUE(U(ChatViewMenuHandler::SaveName(u"/tmp/photo.")).ends_with(".png"));
    view->MenuHandler()->SaveAs(CString());  // nothing asked
    EXPECT_EQ(dialogs.Requests().size(), 1u);
}

TEST_F(ChatMenusTest, TheInputsEditMenuOffersCopyAndCutOnlyWithASelection) {
    SImRichEdit* input = view->InputEdit();
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        input->Clear();
        input->ReplaceSel(u"hello", true);
        // Without a selection both ends are 5, a caret behind "hello"; with one the range is 0 to
        // 5, the whole word.
        input->GetTextServices()->SetSel(selected ? 0 : 5, 5);
        MenuSeen shown;
        // The first round dismisses the menu and the second cuts, so the checks after the loop see
        // the emptied input and the word on the clipboard.
        ChooseWhenShown(selected ? ChatViewMenuHandler::kCut : 0, &shown);
        input->FireCtxMenu(POINT{10, 10});
        EXPECT_EQ(shown.items, (std::vector<std::pair<int, bool>>{{1, selected}, {2, selected}, {3, true}, {4, true}}));
    }
    EXPECT_EQ(U(input->GetTextServices()->GetTextRange(0, -1)), "");
    EXPECT_EQ(U(WindowSystem().GetClipboard().text), "hello");
}

TEST_F(ChatMenusTest, TheToolbarsMenusRaiseTheChosenSizeAndCaptureMode) {
    view->FindChildByName(u"WndSetFont")->SetVisible(true);
    MenuSeen shown;
    ChooseWhenShown(14, &shown);
    view->OnSetFontClicked();
    // The entry ids are the sizes themselves: the list starts at 10, and choosing 14 raises the
    // value 14.
    EXPECT_EQ(shown.items.size(), 5u);
    EXPECT_EQ(shown.items.front().first, 10);
    ChooseWhenShown(0);
    view->OnSetFontClicked();  // dismissed: nothing
    GetUserConfig()->SetInt(u"User_Profile.ScreenCapMode", 2);
    ChooseWhenShown(1, &shown);
    view->OnScreenCapArrowClicked();
    EXPECT_EQ(shown.items, (std::vector<std::pair<int, bool>>{{2, true}, {1, true}}));
    // The font menu was opened twice but raised one event: unlike a composed menu, it reports
    // nothing when dismissed.
    EXPECT_EQ(Of(ChatViewEvent::kFontSize), std::vector<std::string>{"14"});
    EXPECT_EQ(Of(ChatViewEvent::kScreenCapture), std::vector<std::string>{"1"});
}

TEST_F(ChatMenusTest, ClosingWithUnsentInputAsksAndOnlyYesCloses) {
    EXPECT_TRUE(view->QueryClose(true));  // empty: no question
    view->InputEdit()->ReplaceSel(u"draft", true);
    // No comes first because it leaves the draft in place, so the second round is asked again.
    for (const char16_t* press : {u"No", u"Yes"}) {
        RepeatUntil([press] {
            XQMessageBox* box = XQMessageBox::Newest();
            // A box may exist before it runs modally; the button is pressed only once it does.
            if (!box || !box->IsModal()) return false;
            box->FindChildByName(press)->FireCommand();
            return true;
        });
        EXPECT_EQ(view->QueryClose(true), std::u16string(press) == u"Yes");
    }
    // Two closings for three queries: the one with empty input and the one answered Yes. The No
    // raised none.
    EXPECT_EQ(Of(ChatViewEvent::kCloseSession), (std::vector<std::string>{U(kBob), U(kBob)}));
}

TEST_F(ChatMenusTest, OpeningTheHistoryTicksItsButtonAndWidensTheWindowOnce) {
    frame->OpenHistory(kBob);
    EXPECT_TRUE(view->FindChildByName(u"ChkShowHistory")->IsChecked());
    EXPECT_EQ(frame->HistoryPanelCount(), 1);
    // An unknown conversation changes nothing, and the count stays at 1.
    frame->OpenHistory(u"nobody@localhost");
    EXPECT_EQ(frame->HistoryPanelCount(), 1);
}

TEST_F(ChatMenusTest, TheChoosersTakeSeveralFilesAndOnlyPicturesAsPictures) {
    const std::string a = WriteFile("a.png", Png()), b = WriteFile("b.png", Png()), text = WriteFile("c.txt", "words");
    RecordingFileDialogs dialogs;
    dialogs.ChooseMany({W(a), W(text), W(b)});
    view->FindChildByName(u"BtnSendPic")->FireCommand();
    // each picture is asked whether it goes in as a file; the text file is dropped
    EXPECT_EQ(Of(ChatViewEvent::kQueryShowAsFile), (std::vector<std::string>{a, b}));
    dialogs.ChooseMany({W(text), W(a)});
    view->FindChildByName(u"BtnSendFile")->FireCommand();
    // The file button keeps the text file and the picture alike, in the order chosen.
    EXPECT_EQ(view->DroppedFiles(), (std::vector<SStringW>{W(text), W(a)}));
    dialogs.Cancel();
    view->FindChildByName(u"BtnSendFile")->FireCommand();
    // Three dialogs were opened, the cancelled one included, and each allowed several files. The
    // cancel leaves the two files from before.
    EXPECT_EQ(dialogs.Multiple(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(view->DroppedFiles().size(), 2u);
}

// A dropped file whose name the input's content cannot carry (a control character, a line break) is
// refused with a toast: its name would come back as another file's (here a sibling's) and that one sent.
TEST_F(ChatMenusTest, ADroppedFileIsTheFileSentOrRefused) {
    // Without the escape character or the line break, both names would read report.txt, the name
    // of the sibling written next. The hex escape ends at the dot, which is no hex digit.
    const std::string odd = WriteFile("report\x1B.txt", "the dropped one"), broken = WriteFile("re\nport.txt", "x");
    WriteFile("report.txt", "a sibling");
    const std::string plain = WriteFile("notes.txt", "words");
    // All three are dropped in one call, so refusing two must not keep the plain one out of the
    // input.
    view->DragDropFiles({W(odd), W(broken), W(plain)});
    EditContent content;
    content.id = kBob;
    frame->GetEditContent(content);
    std::vector<std::string> paths;
    for (const ImItem& item : content.items)
        if (item.GetType() == u"File") paths.push_back(U(item.GetField(u"Path")));
    EXPECT_EQ(paths, std::vector<std::string>{plain});
    SWindow* toast = view->FindChildByName(u"WndTosatTip");
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->IsVisible());
    EXPECT_EQ(U(toast->GetWindowText()), "The file name holds characters that cannot be sent, please rename the file and try again");
}

TEST_F(ChatMenusTest, TheCallMenuOpensUnderItsArrowAndTheEmoticonButtonComesBackUp) {
    SWindow* arrow = view->FindChildByName(u"BtnShowPhoneOpMenu");
    ASSERT_NE(arrow, nullptr);
    arrow->SetVisible(true);
    arrow->FireCommand();
    frame->UpdateWindow();
    ContextMenuRequest menu;
    menu.cursor = POINT{1, 1};
    menu.targetId = kBob;
    menu.items = {MenuItemInfo(91), MenuItemInfo(92)};
    POINT at{};
    // Polls on its own instead of using ChooseWhenShown because it also needs the menu's place,
    // which has to be read before EndMenu takes the menu down.
    RepeatUntil([&] {
        SHostWnd* shown = SMenuEx::GetShownMenuWnd();
        if (!shown) return false;
        const RECT rc = shown->GetWindowRect();
        at = POINT{rc.left, rc.top};
        SMenuEx::EndMenu(92);
        return true;
    });
    frame->ShowPhoneOpMenu(menu);
    RECT rc = arrow->GetWindowRect();
    const RECT win = frame->GetWindowRect();
    // The arrow's rectangle counts from the frame's corner, the menu's from the screen's, so the
    // frame's origin is added. With the frame at 100,50 and the arrow's right and bottom at 700
    // and 60, the menu opens at 770,115; the request's cursor 1,1 plays no part.
    EXPECT_EQ(at.x, win.left + rc.right - 30);
    EXPECT_EQ(at.y, win.top + rc.bottom + 5);
    EXPECT_EQ(Of(ChatViewEvent::kPhoneCall), std::vector<std::string>{"0"});
    EXPECT_EQ(Of(ChatViewEvent::kMenuCommand), std::vector<std::string>{"92 bob@localhost"});
    // the picker closed with the pointer elsewhere: the button is unchecked
    SWindow* emo = view->FindChildByName(u"ChkInsertEmoIcon");
    emo->SetCheck(true);
    frame->ResetEmoIconChk(kBob);
    EXPECT_FALSE(emo->IsChecked());
}

}  // namespace chat_menus_test
}  // namespace SOUI
