/*
 * Shows one conversation's caption and area from a layout, and tells the frame when the view is
 * shown, has its title clicked or is destroyed. SetSession supplies the id and the frame those
 * events need; without a frame none goes out. Init builds the children, scales them and then wires
 * the title, while the later setters look their windows up by name at each call, so a layout
 * lacking one of them is tolerated.
 */
#include "View/ChatView/ChatSessionView.h"

#include <pugixml.hpp>

#include "base/Logger.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {
constexpr const char* kSessionViewTag = "ChatView";
}  // namespace

ChatSessionView::ChatSessionView(int kind) : m_kind(kind) {}

ChatSessionView::~ChatSessionView() {
    if (!m_frame) return;
    // The event carries a pointer to this local copy, so a handler that wants the id later has to
    // copy it.
    CString id = m_id;
    m_frame->Event.Emit2(ChatViewEvent::kSessionDestroyed, &id);
}

void ChatSessionView::SetSession(const CString& id, IChatView* frame) {
    m_id = id;
    m_frame = frame;
}

void ChatSessionView::Init(int dpiPercent) {
    pugi::xml_document doc;
    if (!SHostWnd::LoadLayout(u"LAYOUT:ChatSessionLayout", doc)) {
        KLOG_ERROR(kSessionViewTag, u"no session layout for %s", m_id);
        return;
    }
    InitFromXml(doc.child("SOUI").first_child());
    // Scaling comes after the children exist, so that they take part in it.
    if (dpiPercent != GetScale()) OnScaleChanged(dpiPercent);
    if (SWindow* title = FindChildByName(u"LblTitle")) {
        title->SetWindowText(GetWindowText());
        title->SubscribeEvent(EVT_CMD, [this](EventArgs* e) { return OnTitleClicked(e); });
    }
    EnableTitle(false);
    ShowMaximised(false);
}

void ChatSessionView::UpdateTitle(const TitleInfo& title) {
    CString text = title.name;
    if (!title.englishName.IsEmpty()) text.Format(u"%s (%s)", title.name, title.englishName);
    SetWindowText(text);
    if (SWindow* label = FindChildByName(u"LblTitle")) label->SetWindowText(text);
    // An empty subtitle leaves the label's old text; SetSubTitle called directly can blank it.
    if (!title.subtitle.IsEmpty()) SetSubTitle(title.subtitle);
}

void ChatSessionView::EnableTitle(bool enable) {
    m_titleEnabled = enable;
    if (SWindow* label = FindChildByName(u"LblTitle")) label->SetAttribute(u"cursor", enable ? u"hand" : u"arrow");
}

void ChatSessionView::SetSubTitle(const CString& text) {
    if (SWindow* label = FindChildByName(u"LblSubTitle")) label->SetWindowText(text);
}

bool ChatSessionView::OnTitleClicked(EventArgs*) {
    // A click on a disabled title still counts as handled.
    if (!m_titleEnabled || !m_frame) return true;
    CString id = m_id;
    m_frame->Event.Emit2(ChatViewEvent::kTitleClicked, &id);
    return true;
}

void ChatSessionView::ActivateInput() {
    SetFocus();
    if (!m_frame) return;
    CString id = m_id;
    m_frame->Event.Emit2(ChatViewEvent::kSessionShown, &id);
}

void ChatSessionView::Paste() { KLOG_INFO(kSessionViewTag, u"capture to paste into %s", m_id); }

void ChatSessionView::DragDropFiles(const std::vector<SStringW>& files) {
    m_dropped = files;
    KLOG_INFO(kSessionViewTag, u"%d files dropped into %s", static_cast<int>(files.size()), m_id);
}

void ChatSessionView::ShowMaximised(bool maximised) {
    if (SWindow* restore = FindChildByName(u"BtnSysRestore")) restore->SetVisible(maximised);
    if (SWindow* max = FindChildByName(u"BtnSysMax")) max->SetVisible(!maximised);
}

}  // namespace SOUI
