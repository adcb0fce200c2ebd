/*
 * Shows a file transfer as a card and a voice message as a bubble inside the rich edit. Attributes
 * are stored first; InitOleWindow then finds the named child windows of the layout, fills them
 * from the stored values and subscribes to clicks, which go to the host through NotifyObjEvent.
 * The card's setters can be called later as well: they look their child up by name and do without
 * it when the layout has none. The voice bubble instead keeps pointers to its left and right
 * groups, which stay null until InitOleWindow has run.
 */
#include "View/ExtendedControls/imre/RichEditFileOle.h"

#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/imre/RichEditOleHelpers.h"
#include "View/UICommon/UIHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/soui/Controls.h"
#include "platform/soui/SApplication.h"

namespace SOUI {
namespace {


struct LinkOfBit {
    const char16_t* name;
    int bit;
};
// The bits equal the FileLink constants of RichEditElements.h, so a links value written by
// MakeFileXml can be tested against this table; the two lists must change together.
constexpr LinkOfBit kLinks[] = {
    {u"LnkSaveFile", 1},      {u"LnkSaveFileAs", 2},     {u"LnkCancelFile", 4},
    {u"LnkOpenFile", 8},      {u"LnkOpenFileDir", 16},   {u"LnkContinueFile", 32},
    {u"LnkToOnlineFile", 64}, {u"LnkToOfflineFile", 128}, {u"LnkPreviewFile", 256},
};

void SetPoolSkin(SWindow* window, const char16_t* skin) {
    if (window) window->SetAttribute(u"skin", skin);
}

}  // namespace

// The caller must release the returned skin after handing it on; on a failed load it is released
// here, so null leaves nothing to free.
SAntialiasSkin* GetFileIconSkin(const SStringW& path) {
    const SStringW icon = UIHelper::GetFileIconPath(path);
    auto* skin = new SAntialiasSkin;
    skin->SetMaxSize(40, 40);
    if (!skin->LoadFromFile(icon)) {
        KLOG_ERROR("OLE", u"can not load file icon, file:%s, icon:%s", path, icon);
        skin->Release();
        return nullptr;
    }
    return skin;
}

void TranslateOleTexts(SWindow* root) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!root || !app || !app->GetTranslator()) return;
    // Walks the children and recurses into each, so the root's own text is left alone. An empty
    // text is skipped, as it gives no key to look up.
    for (SWindow* w = root->GetWindow(GSW_FIRSTCHILD); w; w = w->GetWindow(GSW_NEXTSIBLING)) {
        const SStringW key = w->GetWindowText(true);
        if (!key.IsEmpty()) w->SetWindowText(app->GetTranslator()->tr(key, u"ChatViewCtx"));
        TranslateOleTexts(w);
    }
}

// --- the file card

RichEditFileOle::RichEditFileOle() {
    m_type = u"RichEditFileOle";
    m_layout = u"LAYOUT:FileOleLayout";
    // OleScale is a percentage: at 150 the 250 by 85 card becomes 375 by 127, the fraction
    // dropped.
    m_size = SIZE{250 * OleScale() / 100, 85 * OleScale() / 100};
    UpdateExtent(m_size);
}

// Known attributes are only stored here and reach the windows in InitOleWindow. An unknown one
// goes to the base with the raw value, not the resolved one.
bool RichEditFileOle::SetAttribute(const SStringW& name, const SStringW& raw) {
    const SStringW value = ResolveString(raw);
    if (name == u"description") m_description = value;
    else if (name == u"file-name") m_fileName = value;
    else if (name == u"file-icon") m_fileIcon = value;
    else if (name == u"links") m_links = OleInt(value);
    else if (name == u"file-size") {
        m_fileSizeText = value;
        m_fileSize = StringHelper::CStringToInt64(value);
    } else if (name == u"show-lightning") m_showLightning = OleInt(value);
    else if (name == u"result") m_result = OleInt(value);
    else return RichEditOleBase::SetAttribute(name, raw);
    return true;
}

bool RichEditFileOle::InitOleWindow(IRichEditObjHost* host) {
    RichEditOleBase::InitOleWindow(host);
    // Comes before the setters: translating later would take the file name or the description for
    // a key.
    TranslateOleTexts(&m_window);
    SetFileSize(m_fileSizeText, false);
    SetFileName(m_fileName);
    SetFileIcon(m_fileIcon);
    SetShowLightning(m_showLightning != 0);
    SetResult(m_result);
    SetLinks(m_links);
    SetDescription(m_description);
    for (const LinkOfBit& link : kLinks)
        if (SWindow* w = m_window.FindChildByName(link.name))
            w->SubscribeEvent(EVT_CMD, [this](EventArgs* e) { return OnLinkClick(e); });
    return true;
}

SStringW RichEditFileOle::FormatFileSize(long long size) {
    static const char16_t* const kUnits[] = {u"B", u"KB", u"MB", u"GB", u"TB"};
    double value = static_cast<double>(size);
    std::size_t unit = 0;
    // Strictly above 1024, so 1024 stays "1024.00 B" while 1536 becomes "1.50 KB". The second test
    // stops at TB, where larger values simply grow.
    while (value > 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    SStringW text;
    text.Format(u"%.2f %s", value, kUnits[unit]);
    return text;
}

void RichEditFileOle::SetFileSize(const SStringW& sizeText, bool relayout) {
    // Updated even when the layout has no label, because SetProgress divides by it.
    m_fileSize = StringHelper::CStringToInt64(sizeText);
    SWindow* label = m_window.FindChildByName(u"LblFileSize");
    if (!label) return;
    m_fileSizeText = sizeText;
    label->SetWindowText(u"(" + FormatFileSize(m_fileSize) + u")");
    if (relayout) RelayoutWindow(label);
}

void RichEditFileOle::SetFileName(const SStringW& name) {
    SWindow* label = m_window.FindChildByName(u"LblFileName");
    if (!label) return;
    m_fileName = name;
    label->SetWindowText(name);
    label->SetAttribute(u"tip", name);
}

void RichEditFileOle::SetFileIcon(const SStringW& icon) {
    auto* image = m_window.FindChildByName2<SImageView>(u"ImgFileIcon");
    if (!image) return;
    m_fileIcon = icon;
    // GetFileIconPath works from a path, so one is made up: "pdf" gives a file that should not
    // exist but has that extension, and "folder" becomes the current directory.
    const SStringW path = icon == u"folder" ? SStringW(u".") : SStringW(u"/nonexistent/not_existed_file.") + icon;
    SAntialiasSkin* skin = GetFileIconSkin(path);
    if (!skin) {
        KLOG_ERROR("FileOle", u"can not load icon skin, icon:%s", icon);
        return;
    }
    image->SetSkin(skin);
    // Ends the reference taken from GetFileIconSkin; from now on the image view's own keeps the
    // skin alive.
    skin->Release();
}

void RichEditFileOle::SetResult(int result) {
    SWindow* mark = m_window.FindChildByName(u"ImgResult");
    if (!mark) return;
    m_result = result;
    if (result == 0) {
        mark->SetVisible(false);
        return;
    }
    SetPoolSkin(mark, result == 1 ? u"skin.cv.file_trans_success" : u"skin.cv.file_trans_failed");
    mark->SetVisible(true);
}

void RichEditFileOle::SetLinks(int mask) {
    // Tests the bit of each link: a mask of 9 shows the links of bits 1 and 8 and hides the rest.
    // Layout is left to the single pass over the container below.
    for (const LinkOfBit& link : kLinks)
        if (SWindow* w = m_window.FindChildByName(link.name)) w->SetVisible((mask & link.bit) != 0, false);
    SWindow* container = m_window.FindChildByName(u"WndLinksContainer");
    if (container) {
        if (m_host) RelayoutWindow(container);
        else container->UpdateChildrenPosition();
    }
}

void RichEditFileOle::SetShowLightning(bool show) {
    m_showLightning = show ? 1 : 0;
    if (SWindow* fast = m_window.FindChildByName(u"ImgFastFile")) fast->SetVisible(show);
}

void RichEditFileOle::SetDescription(const SStringW& text) {
    m_description = text;
    if (SWindow* description = m_window.FindChildByName(u"LblDescription")) description->SetWindowText(text);
}

void RichEditFileOle::SetProgress(long long transferred) {
    auto* bar = m_window.FindChildByName2<SProgress>(u"Progress");
    // A size of 0, as before any file-size arrives, would make the division below fail.
    if (!bar || m_fileSize <= 0) return;
    const long long range = bar->GetMax() - bar->GetMin();
    // Multiplied before dividing, since transferred / m_fileSize alone would be 0 until the end:
    // with a range of 100, 512 of 2048 bytes give 25.
    bar->SetValue(static_cast<int>(range * transferred / m_fileSize));
}

int RichEditFileOle::LinkBit(const SStringW& name) {
    for (const LinkOfBit& link : kLinks)
        if (name == link.name) return link.bit;
    return 0;
}

bool RichEditFileOle::OnLinkClick(EventArgs* e) {
    auto* sender = e->Sender();
    const int bit = sender ? LinkBit(sender->GetName()) : 0;
    // The host gets the bit in wParam, 0 for a sender that is not in the table, and in lParam a
    // pointer to the member itself, valid only while this object lives.
    if (m_host) m_host->NotifyObjEvent(this, kReObjFile, static_cast<WPARAM>(bit), reinterpret_cast<LPARAM>(&m_fileName));
    return true;
}

// --- the voice bubble

RichEditVoiceOle::RichEditVoiceOle() {
    m_type = u"RichEditVoiceOle";
    m_layout = u"LAYOUT:VoiceOleLayout";
    m_size = SIZE{90 * OleScale() / 100, 25 * OleScale() / 100};
    m_selectable = false;
    UpdateExtent(m_size);
}

bool RichEditVoiceOle::SetAttribute(const SStringW& name, const SStringW& raw) {
    const SStringW value = ResolveString(raw);
    if (name == u"new") m_unplayed = OleInt(value);
    else if (name == u"length") m_length = OleInt(value);
    else return RichEditOleBase::SetAttribute(name, raw);
    return true;
}

// The state is stored even when the point is not found, and InitOleWindow applies it again.
void RichEditVoiceOle::SetUnplayed(bool unplayed) {
    m_unplayed = unplayed ? 1 : 0;
    if (SWindow* point = m_window.FindChildByName(u"WndRedPoint")) point->SetVisible(unplayed, true);
}

bool RichEditVoiceOle::InitOleWindow(IRichEditObjHost* host) {
    RichEditOleBase::InitOleWindow(host);
    m_left = m_window.FindChildByName(u"WndAlignLeft");
    m_right = m_window.FindChildByName(u"WndAlignRight");
    // Both groups get the length although one is hidden, so a later change of alignment needs
    // UpdatePosition alone.
    if (m_left && m_right) {
        UpdatePosition();
        SStringW length;
        length.Format(u"%d''", m_length);
        for (SWindow* group : {m_left, m_right})
            if (SWindow* label = group->FindChildByName(u"LblVoiceLength")) label->SetWindowText(length);
    }
    if (SWindow* point = m_window.FindChildByName(u"WndRedPoint")) point->SetVisible(m_unplayed != 0);
    if (SWindow* parent = m_window.FindChildByName(u"WndParent")) {
        parent->SubscribeEvent(EVT_CMD, [this](EventArgs*) {
            if (m_host) m_host->NotifyObjEvent(this, kReObjVoice, 0, 0);
            return true;
        });
        if (m_host) RelayoutWindow(parent);
    }
    return true;
}

// Shows the group that matches the alignment and hides the other; any alignment but right counts
// as left.
void RichEditVoiceOle::UpdatePosition() {
    if (!m_left || !m_right) return;
    const bool right = GetAlign() == kAlignRight;
    m_left->SetVisible(!right);
    m_right->SetVisible(right);
}

// Starts the picture in both groups, the hidden one too, so that the one on show runs whichever
// side it is on.
void RichEditVoiceOle::StartPlayAnimation() {
    if (!m_left || !m_right) return;
    for (SWindow* group : {m_left, m_right})
        if (auto* play = group->FindChildByName2<SImageView>(u"ImgPlay")) play->StartAnimation();
}

// Can be asked before InitOleWindow: each group is checked for null, and one running picture is
// enough for true.
bool RichEditVoiceOle::IsPlayAnimating() const {
    for (SWindow* group : {m_left, m_right})
        if (auto* play = group ? group->FindChildByName2<SImageView>(u"ImgPlay") : nullptr; play && play->IsPlaying()) return true;
    return false;
}

void RichEditVoiceOle::StopPlayAnimation() {
    if (!m_left || !m_right) return;
    for (SWindow* group : {m_left, m_right})
        if (auto* play = group->FindChildByName2<SImageView>(u"ImgPlay")) {
            play->StopAnimation();
            // Back to the first frame, or the bubble would rest on the one at which the animation
            // stopped.
            play->SetFrame(0);
        }
}

}  // namespace SOUI
