/*
 * Builds the one-to-one chat view and its web-panel sibling from layouts, turns button clicks into
 * ChatViewEvent calls and fills the partner's card. Init has to run first, because it creates the
 * children that the setters later find by name and hooks their clicks. From then on state comes in
 * through SetUserCard, SetRemoteCtrlState and EnableRemoteCtrl, and user actions leave through
 * Raise and RaiseId. Children are looked up at each use and skipped when the layout has none. The
 * card's further lines are made at run time and stay in m_lines until the next card replaces them.
 */
#include "View/ChatView/SingleChatView.h"

#include <pugixml.hpp>

#include "UI/UIApplication.h"
#include "View/Browser/SCefWebView.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/UICommon/ImageCache.h"
#include "View/UICommon/UIHelper.h"
#include "base/Logger.h"
#include "platform/soui/SEdit.h"
#include "platform/soui/SHostWnd.h"
#include "platform/soui/SRichEdit.h"

namespace SOUI {
namespace {

constexpr const char* kSingleTag = "ChatView";

struct RemoteText {
    int state;
    const char16_t* key;
    bool stop;
};
// State 7 is the one row without a stop button, since a session that has ended leaves nothing to
// stop.
constexpr RemoteText kRemoteTexts[] = {
    {1, u"reqControlTheirComputer", true},  {2, u"reqControlYourComputer", true}, {7, u"remoteCtrlDisconnected", false},
    {8, u"controlingTheirComputer", true},  {9, u"controlingYourComputer", true}, {10, u"theyAreInControl", true},
};

// The text of a card edit, shown from its start: an edit given its text before it was laid out keeps the
// text scrolled out of sight to show the caret at its end.
void SetCardText(SWindow* window, const SStringW& text) {
    if (!window) return;
    window->SetWindowText(text);
    // The empty selection at 0 moves the caret to the start. A window that is not an SEdit keeps
    // the text as set.
    if (auto* edit = dynamic_cast<SEdit*>(window)) edit->SetSel(0, 0);
}

}  // namespace

int SingleChatView::Init(int dpiPercent) {
    BuildFromLayouts(u"LAYOUT:SingleChatViewLayout", dpiPercent);
    // Hooks one button to one action. A true show makes the button visible, while false leaves the
    // layout's own visibility alone. The action is copied into the handler, as this lambda and its
    // arguments are gone once Init returns.
    auto raiseOn = [this](const char16_t* name, std::function<void()> raise, bool show) {
        SWindow* w = FindChildByName(name);
        if (!w) return;
        if (show) w->SetVisible(true, false);
        w->SubscribeEvent(EVT_CMD, [raise](EventArgs*) {
            raise();
            return true;
        });
    };
    raiseOn(u"BtnRemoteControl", [this] { RaiseId(ChatViewEvent::kRemoteAssist); }, false);
    // Both phone buttons raise the same event and differ in the value: 1 from this one, 0 from the
    // menu button. The struct lives on the stack, so a handler must read it before returning.
    raiseOn(u"WndMakePhoneCall", [this] {
        ChatValueEvent call{m_id, 1};
        Raise(ChatViewEvent::kPhoneCall, &call);
    }, true);
    raiseOn(u"BtnShowPhoneOpMenu", [this] {
        ChatValueEvent call{m_id, 0};
        Raise(ChatViewEvent::kPhoneCall, &call);
    }, false);
    raiseOn(u"BtnShowSelWindow", [this] { RaiseId(ChatViewEvent::kNewGroup); }, true);
    raiseOn(u"BtnStopRemoteCtrl", [this] { RaiseId(ChatViewEvent::kStopRemoteAssist); }, false);
    // Kept for AddCardLine, which makes the further lines as its children. Without this panel no
    // such line is made.
    m_dynamic = FindChildByName(u"WndRightPanelDynamic");
    for (const char16_t* name : {u"EdtCompany", u"EdtMobile", u"EdtEmail"}) SetReadOnlyEdit(FindChildByName(name));
    if (SWindow* line = FindChildByName(u"LineSplit")) line->SetVisible(false);
    ChatView::Init(dpiPercent);
    EnableTitle(false);
    ShowMaximised(false);
    return 1;
}

// Gives an edit the application's own context menu. The two edit classes share no common path
// here, so each is cast and hooked separately, and any other window is left as it is. The handler
// holds the bare edit pointer, which works because the subscription belongs to that same edit.
void SingleChatView::SetReadOnlyEdit(SWindow* edit) {
    if (!edit) return;
    const int scale = m_dpiPercent;
    if (auto* plain = dynamic_cast<SEdit*>(edit)) {
        plain->SubscribeEvent(EVT_CTXMENU, [plain, scale](EventArgs*) {
            UIHelper::ShowEditMenu(plain, scale);
            return true;
        });
    } else if (auto* rich = dynamic_cast<SRichEdit*>(edit)) {
        // The message replaces the whole set of language options, so IMF_UIFONTS alone also turns
        // off the rich edit's automatic font switching.
        rich->SendMessage(EM_SETLANGOPTIONS, 0, IMF_UIFONTS);
        rich->SubscribeEvent(EVT_CTXMENU, [rich, scale](EventArgs*) {
            UIHelper::ShowEditMenu(rich, scale);
            return true;
        });
    }
}

void SingleChatView::OnTimer(int id) {
    if (id != kRemoteBarTimer) {
        ChatView::OnTimer(id);
        return;
    }
    // The timer would repeat, so it is stopped on its first tick and the bar is hidden once.
    KillTimer(kRemoteBarTimer);
    if (SWindow* bar = FindChildByName(u"WndRemoteCtrl")) bar->SetVisible(false, true);
}

void SingleChatView::SetRemoteCtrlState(int state) {
    // A hide still pending from state 7 is dropped first. If state 8 followed state 7 after one
    // second, the old timer would otherwise hide the bar two seconds into the new session.
    KillTimer(kRemoteBarTimer);
    SStringW text;
    bool stop = true;
    // A state that is not in the table leaves the text empty and the stop button shown.
    for (const RemoteText& entry : kRemoteTexts)
        if (entry.state == state) {
            text = UIApplication::TranslateOrKey(entry.key, u"ChatViewCtx");
            stop = entry.stop;
        }
    if (state == 7) SetTimer(kRemoteBarTimer, kRemoteBarMs);
    if (SWindow* label = FindChildByName(u"TxtRemoteCtrlMsg")) label->SetWindowText(text);
    // The parent is laid out again only when the bar goes from hidden to visible; a change of text
    // on a visible bar needs no new layout.
    if (SWindow* bar = FindChildByName(u"WndRemoteCtrl"); bar && !bar->IsVisible()) {
        bar->SetVisible(true, true);
        if (bar->GetParent()) bar->GetParent()->RequestRelayout();
    }
    if (SWindow* button = FindChildByName(u"BtnStopRemoteCtrl")) button->SetVisible(stop, true);
}

void SingleChatView::EnableRemoteCtrl(bool enable) {
    if (SWindow* button = FindChildByName(u"BtnRemoteControl")) button->SetVisible(enable, true);
}

void SingleChatView::SetAppTabs(const std::vector<AppTabItem>& tabs) {
    ShowAppTabs(tabs);
}

// Replaces the whole card: the picture, the company, the two fixed rows and then the further
// lines. It can be called again for another partner, as the windows of the former lines are
// destroyed first.
void SingleChatView::SetUserCard(const UserCard& card) {
    if (SWindow* panel = FindChildByName(u"WndRightPanel")) panel->SetVisible(card.clientEnabled, true);
    if (auto* avatar = FindChildByName2<SImageView>(u"ImgAvatar")) {
        // The picture may arrive after this call has returned, so the callback keeps the window's
        // id and a copy of the key, not the pointer or the card. The id is resolved again then,
        // and a window that has gone gives null and is skipped.
        const SWND avatarId = avatar->GetSwnd();
        const SStringW key = card.avatar.avatar.key;
        ImageCacheHelper::SetWindowImage(
            avatar, key, card.avatar.avatar.kind != 0, true, card.avatar.avatar.path,
            [avatarId, key](EventArgs*) {
                auto* still = dynamic_cast<SImageView*>(SWindow::FromSwnd(avatarId));
                if (still && ImageCache::GetInstance())
                    if (SAntialiasSkin* skin = ImageCache::GetInstance()->GetCachedSkin(key)) still->SetSkin(skin);
                return true;
            },
            0, nullptr);
    }
    if (SWindow* company = FindChildByName(u"EdtCompany")) {
        SetCardText(company, card.org);
        company->SetVisible(!card.org.IsEmpty(), true);
    }
    // Fills one fixed row. An empty value or state 2 hides both the label and the edit, so the two
    // stay in step.
    auto row = [this](const char16_t* labelName, const char16_t* editName, const CString& value, CString label, int state) {
        // without the company's label the view's own one
        if (label.IsEmpty()) label = UIApplication::TranslateOrKey(labelName == SStringW(u"TxtMobile") ? u"mobileNumber" : u"email", u"ChatViewCtx");
        SWindow* labelWnd = FindChildByName(labelName);
        SWindow* edit = FindChildByName(editName);
        const bool shown = !value.IsEmpty() && state != 2;
        if (edit) {
            SetCardText(edit, value.IsEmpty() ? CString(u"-") : value);
            edit->SetVisible(shown, true);
        }
        if (labelWnd) {
            labelWnd->SetWindowText(label + u":");
            labelWnd->SetVisible(shown, true);
        }
    };
    row(u"TxtMobile", u"EdtMobile", card.mobile, card.companyMobile, card.mobileState);
    row(u"TxtEmail", u"EdtEmail", card.email, card.companyEmail, card.emailState);
    // The windows are destroyed before the list is cleared, because m_lines is what remembers
    // which children of the panel are further lines.
    for (const auto& [label, value] : m_lines) {
        if (m_dynamic) {
            m_dynamic->DestroyChild(label);
            m_dynamic->DestroyChild(value);
        }
    }
    m_lines.clear();
    // With an empty mobile number and a filled e-mail the limit is 6 + 1 + 0 = 7, so nine fields
    // show the first seven. A row hidden by state 2 still has a value and frees no place.
    const std::size_t limit = kMaxCardLines + (card.mobile.IsEmpty() ? 1 : 0) + (card.email.IsEmpty() ? 1 : 0);
    for (std::size_t i = 0; i < card.fields.size() && i < limit; ++i) AddCardLine(card.fields[i].label, card.fields[i].value);
    if (m_dynamic) m_dynamic->RequestRelayout();
}

void SingleChatView::AddCardLine(const CString& label, const CString& value) {
    if (!m_dynamic) return;
    SWindow* text = m_dynamic->CreateChildren(
        u"<text pos=\"10dp, [10dp\" dotted=\"1\" font=\"size:14dp\" display=\"0\" colorText=\"#333333\" />");
    SWindow* edit = m_dynamic->CreateChildren(
        u"<edit name=\"EdtDepartment\" dotted=\"1\" font=\"size:14dp\" pos=\"[5dp, { 0, -5dp, @20dp\" colorText=\"#333333\" display=\"0\" "
        u"autoSel=\"0\" autoWordSel=\"0\" readOnly=\"1\" colorBkgnd=\"#FFFFFF\"/>");
    // made after the tree was scaled: they take its scale now
    if (text) {
        text->OnScaleChanged(GetScale());
        text->SetWindowText(label + u":");
    }
    if (edit) {
        edit->OnScaleChanged(GetScale());
        SetCardText(edit, value);
        SetReadOnlyEdit(edit);
    }
    // The pair is stored so that the next SetUserCard can destroy both windows.
    m_lines.emplace_back(text, edit);
}

// ---- the web-info view

int WebInfoChatView::Init(int dpiPercent) {
    BuildFromLayouts(u"LAYOUT:WebInfoChatViewLayout", dpiPercent);
    if (SWindow* line = FindChildByName(u"LineSplit")) line->SetVisible(false);
    m_web = FindChildByName2<SCefWebView>(u"WebViewInfo");
    const int result = ChatView::Init(dpiPercent);
    EnableTitle(false);
    ShowMaximised(false);
    return result;
}

void WebInfoChatView::LoadWebPage(const CString& url) {
    if (!m_web) return;
    // The browser has to exist before it can be named or given an address.
    m_web->CreateBrowser();
    m_web->SetPageName(u"webInfoChatView");
    m_web->LoadUrl(url);
    m_web->SubscribeEvent(EVT_WEBVIEW_NOTIFY, [this](EventArgs* e) { return OnWebViewNotify(e); });
}

bool WebInfoChatView::OnWebViewNotify(EventArgs* evt) {
    auto* e = static_cast<EventWebViewNotify*>(evt);
    if (e->name == u"OnOpenContactItem" && !e->args.empty() && !e->args[0].IsEmpty()) {
        // A copy is passed because the event takes a pointer to changeable data. It lasts only for
        // the duration of the call.
        CString argument = e->args[0];
        Raise(ChatViewEvent::kOpenContactItem, &argument);
    }
    return true;
}

}  // namespace SOUI
