/*
 * Fills the my-files page with its lists and turns what the user does there into presenter events.
 * Lists and page bars are written into scripts as ready fragments, after which the ids just shown
 * are reported back. Paging events carry the list they belong to, and those for an unknown list
 * are dropped. The file menu works in two steps: ShowFileMenu remembers the message and defers the
 * menu, then WM_COMMAND brings the choice, which is joined with that message's id. Boxes and
 * dialogs are deferred too and own copies of their data.
 */
#include "View/MyFile/MyFileDlg.h"

#include "Presenter/Base/MessageFragments.h"
#include "UI/UIApplication.h"
#include "View/Main/XQMessageBox.h"
#include "View/PageWindow/PageDialogs.h"
#include "common/Utility/HtmlListBuilder.h"
#include "base/StringHelper.h"
#include "common/Utility/JsString.h"
#include "platform/soui/NativeWindow.h"

namespace SOUI {
namespace {

constexpr const char16_t* kMyFileCtx = u"MyFileViewCtx";

struct MenuText {
    int id;
    const char16_t* key;
};
// FileMenuXml leaves out an id that has no row here, so a new menu command needs one. The order of
// the rows does not affect the menu.
constexpr MenuText kMenuTexts[] = {
    {IMyFileView::kSave, u"save"}, {IMyFileView::kSaveAs, u"saveAs"},         {IMyFileView::kCancel, u"cancel"},
    {IMyFileView::kOpen, u"open"}, {IMyFileView::kOpenFolder, u"openFolder"}, {IMyFileView::kForward, u"forward"},
};

// The list a page's name stands for: 1 received ("R"), 0 sent ("S"), -1 any other.
int ListOf(const SStringW& name) { return name == u"R" ? 1 : name == u"S" ? 0 : -1; }

// A name outside these four gives 0, and the period event is still raised with it.
int PeriodOf(const SStringW& name) {
    if (name == u"month") return 1;
    if (name == u"threemonth") return 2;
    if (name == u"year") return 3;
    if (name == u"all") return 4;
    return 0;
}

// The ids of `first` come before those of `second`, and an id found in both appears twice. The
// search passes one list only.
std::vector<CString> IdsOf(const std::vector<MyFileItem>& first, const std::vector<MyFileItem>& second = {}) {
    std::vector<CString> ids;
    ids.reserve(first.size() + second.size());
    for (const MyFileItem& item : first) ids.push_back(item.msgId);
    for (const MyFileItem& item : second) ids.push_back(item.msgId);
    return ids;
}

}  // namespace

const PageSpec CMyFileDlg::kSpec{u"LAYOUT:SysMyFileWindowLayout", u"myFile", u"myfile"};

CMyFileDlg::CMyFileDlg() : PageWindow<IMyFileView>(kSpec) { BuildEvents(); }

CMyFileDlg::~CMyFileDlg() = default;

SStringW CMyFileDlg::Tr(const char16_t* key) { return UIApplication::TranslateOrKey(key, kMyFileCtx); }

// For "OnTurnToPage" argument 1 is the page number and argument 2 the list: "3" and "R" raise
// kTurnToPage with 3 and 1. The previous and next events bring only the list, so their value is 0.
void CMyFileDlg::BuildEvents() {
    PageEvents& e = Events();
    e.Raise(u"OnPageLoaded", kPageLoaded)
        .On(u"OnSelectPeriodChange", {}, [this](const PageArgs& args) {
            // A period is not tied to a list, so the second field is a plain 0 here and does not
            // mean the sent list.
            MyFilePageChoice choice{PeriodOf(PageEvents::Arg(args, 1)), 0};
            RaiseEvent(kPeriod, &choice);
        })
        .On(u"OnTurnToPage", {1, 2}, [this](const PageArgs& args) {
            RaisePage(kTurnToPage, static_cast<int>(StringHelper::CStringToInt64(PageEvents::Arg(args, 1))), PageEvents::Arg(args, 2));
        })
        .On(u"TurnToPageLast", {1}, [this](const PageArgs& args) { RaisePage(kPreviousPage, 0, PageEvents::Arg(args, 1)); })
        .On(u"TurnToPageNext", {1}, [this](const PageArgs& args) { RaisePage(kNextPage, 0, PageEvents::Arg(args, 1)); })
        .RaiseText(u"OnSearchChange", kSearch, 1, true)
        .RaiseText(u"ShowMyFileMenu", kMenuWanted)
        .RaiseText(u"DbClickMyFile", kDoubleClick);
}

// The list's name becomes the second field of the choice: "S" with kNextPage raises 0 and 0. A
// name other than "R" or "S" raises nothing, so the presenter need not handle -1.
void CMyFileDlg::RaisePage(int code, int value, const SStringW& list) {
    const int received = ListOf(list);
    if (received < 0) return;
    MyFilePageChoice choice{value, received};
    RaiseEvent(code, &choice);
}

// ---- the lists

void CMyFileDlg::InitMyFileInfo(const std::vector<MyFileItem>& received, const std::vector<MyFileItem>& sent,
                                int receivedPages, int receivedPage, int sentPages, int sentPage) {
    // Both captions go to each list, and the fragment builder picks between them.
    const CString from = Tr(u"receivedFrom"), to = Tr(u"sendTo");
    RunScript(u"InitMyFileInfo('" + HtmlListBuilder::MakeMyFileList(received, from, to) + u"', '" +
              HtmlListBuilder::MakeMyFileList(sent, from, to) + u"')");
    // The page bars follow in a script of their own, received before sent, in the same order as
    // the lists.
    RunScript(u"InitMyFilePage('" + HtmlListBuilder::MakePageBar(receivedPages, receivedPage) + u"', '" +
              HtmlListBuilder::MakePageBar(sentPages, sentPage) + u"')");
    // Reported after both scripts were issued, as one vector with the received ids first.
    std::vector<CString> ids = IdsOf(received, sent);
    RaiseEvent(kItemsShown, &ids);
}

// The message id tells the page which row to replace. Unlike the list calls, this one does not
// raise kItemsShown.
void CMyFileDlg::UpdateMyFileItem(const MyFileItem& item) {
    RunScript(u"UpdateMyFileItem(" + JsString::Quote(item.msgId) + u", '" +
              HtmlListBuilder::MakeMyFileItem(item, Tr(u"receivedFrom"), Tr(u"sendTo")) + u"')");
}

// Found files form a single list and come without a page bar.
void CMyFileDlg::InitMyFileSearch(const std::vector<MyFileItem>& found) {
    RunScript(u"InitMyFileSearch('" + HtmlListBuilder::MakeMyFileList(found, Tr(u"receivedFrom"), Tr(u"sendTo")) + u"')");
    std::vector<CString> ids = IdsOf(found);
    RaiseEvent(kItemsShown, &ids);
}

// ---- boxes, the menu and the dialogs

void CMyFileDlg::ShowBox(const SStringW& text) {
    if (text.IsEmpty()) return;
    // asked for inside a handler: the box opens once that returned
    Defer(kTipTimer, [this, text] { XQMessageBox::Show(m_hWnd, Scale(), text, u"Ok", SStringW()); });
}

void CMyFileDlg::ShowFileTips(int code) {
    // A code without a key here leaves the pointer null, and no box opens.
    const char16_t* key = code == kNoRelatedProgram ? u"noRelatedProgram"
                          : code == kFileNotExist   ? u"fileNotExist"
                          : code == kOpenFolderFail ? u"openFolderFail"
                          : code == kOpenFileFail   ? u"openFileFail"
                          : code == kFileNotFound   ? u"fileNotFound"
                                                    : nullptr;
    if (key) ShowBox(Tr(key));
}

void CMyFileDlg::ShowSendFileTips(int value) {
    // Success is reported in a box as well, not only the failures.
    const char16_t* key = value == kSendFileDisabled ? u"disableSendFile"
                          : value == kForwardSuccess ? u"forwardSuccess"
                          : value == kForwardFailed  ? u"forwardFailed"
                                                     : nullptr;
    if (key) ShowBox(Tr(key));
}

SStringW CMyFileDlg::FileMenuXml(const MyFileMenu& menu) {
    std::vector<std::pair<int, SStringW>> entries;
    // The outer loop runs over the request, so the menu keeps the order the presenter chose.
    for (int id : menu.entries)
        for (const MenuText& text : kMenuTexts)
            if (text.id == id) entries.emplace_back(id, Tr(text.key));
    return PageMenuXml(entries);
}

void CMyFileDlg::ShowFileMenu(const MyFileMenu& menu) {
    if (GetNative()) GetNative()->Activate();
    // Stored before the test for entries, so a request without any still replaces the remembered
    // message, and the window has been activated by then.
    m_menuMsgId = menu.msgId;
    m_menu = menu;
    if (menu.entries.empty()) return;
    // If none of the ids is known, the XML is empty and TrackPageMenu opens nothing.
    Defer(kMenuTimer, [this] { TrackPageMenu(FileMenuXml(m_menu), m_menu.cursor.x, m_menu.cursor.y, m_hWnd, Scale()); });
}

bool CMyFileDlg::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    // the file menu's choice
    if (msg != WM_COMMAND || ((wParam >> 16) & 0xFFFF) != 0) return false;
    // The low word is the id given to the entry in FileMenuXml.
    result = 0;
    OnMenuCommand(static_cast<int>(wParam & 0xFFFF));
    return true;
}

void CMyFileDlg::OnMenuCommand(int command) {
    // The choice goes to the message the menu was requested for, whatever the page has selected
    // since.
    MyFileMenuChoice choice{command, m_menuMsgId};
    RaiseEvent(kMenuCommand, &choice);
}

void CMyFileDlg::ShowFileDialog(const ::FileDialogRequest& request) {
    // The request is captured by value because the dialog runs after this call has returned. The
    // replace question belongs to another translation context, so Tr cannot fetch it.
    Defer(kDialogTimer, [this, request] {
        ::FileDialogResult result =
            RunSaveDialog(this, Scale(), request, UIApplication::TranslateOrKey(u"sameFolder", u"ChatViewCtx"));
        // Raised after a cancelled dialog too, then with accepted 0, so the presenter can finish
        // the request.
        RaiseEvent(kDialogResult, &result);
    });
}

void CMyFileDlg::Activate() {
    // A call before the window exists is ignored.
    if (!m_hWnd) return;
    ShowWindow(SW_RESTORE);
    ShowWindow(SW_SHOWNORMAL);
    if (GetNative()) GetNative()->Activate();
}

}  // namespace SOUI
