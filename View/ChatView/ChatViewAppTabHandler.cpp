/*
 * Builds the application buttons and their radio row from XML strings and keeps the icons in step
 * with pictures that may arrive later. SetTabs replaces both parts, while UpdateIcons walks the
 * buttons already there. A button's window name carries its application and entry id, and both
 * clicks and icon updates read them back from it. The map behind m_wanted is shared with pending
 * picture callbacks, so that a late picture for a replaced button or an older wish is dropped.
 */
#include "View/ChatView/ChatViewAppTabHandler.h"

#include <algorithm>

#include "View/ExtendedControls/SButtonEx.h"
#include "View/UICommon/ImageCache.h"
#include "base/Logger.h"
#include "base/xml/XmlHelper.h"
#include "platform/soui/STabCtrl.h"
#include "platform/soui/SWindow.h"

namespace SOUI {
namespace {

constexpr const char* kAppTabTag = "ChatView";
// ButtonXml spells these three characters in its own format string and SplitButtonName skips them
// with + 3, so the three places change together.
constexpr const char16_t* kSeparator = u"---";

// A picture that could not be decoded is cached empty: it does not replace the icon shown.
void ShowIcon(SButtonEx* button, SAntialiasSkin* picture) {
    if (button && picture && picture->GetFrameCount() > 0) button->SetIcon(picture);
}

}  // namespace

ChatViewAppTabHandler::ChatViewAppTabHandler(CString id, STabCtrl* pages, SWindow* radios, RaiseFn raise)
    : m_id(std::move(id)),
      m_pages(pages),
      m_radios(radios),
      m_raise(std::move(raise)),
      m_wanted(std::make_shared<WantedPictures>()) {}

void ChatViewAppTabHandler::SetTabs(const std::vector<AppTabItem>& tabs) {
    BuildPages(tabs);
    BuildRadios(tabs);
}

CString ChatViewAppTabHandler::ButtonXml(const AppTabItem& tab) {
    CString xml;
    // Each button is 60 dp wide with 5 dp before it, so a page of three takes 3 * 65 = 195 dp of
    // the 200 dp panel. The ids and the name are escaped because a quote or ampersand in them
    // would break the XML.
    xml.Format(u"<buttonex name=\"%s---%s\" pos=\"[5dp,|0,@60dp,@70dp\" offset=\"0,-0.5\" skin=\"skin.cv.bk.app\" "
               u"icon=\"skin.cv.app_icon\" colorText=\"#333333\" valign=\"bottom\"  iconValign=\"top\" "
               u"iconNormalOffset=\"0,5\" iconHoverOffset=\"0,5\" iconPressOffset=\"1,6\" textNormalOffset=\"0,-5\" "
               u"textHoverOffset=\"0,-5\" textPressOffset=\"1,-4\" maxIconSize=\"40,40\" font=\"size:12dp\" >%s</buttonex>",
               XmlHelper::EscapeXml(tab.appId), XmlHelper::EscapeXml(tab.id), XmlHelper::EscapeXml(tab.name));
    return xml;
}

CString ChatViewAppTabHandler::RadioRowXml(int pages) {
    CString xml = u"<window pos=\"0,0,-0,-0\" >";
    for (int i = 0; i < pages; ++i) {
        CString radio;
        // Only the first radio is checked and carries the centring margin; the others follow at 4
        // dp. For three pages the margin is (204 - 57) / 2 = 73 dp in integer arithmetic. The data
        // attribute holds the page index.
        radio.Format(u"<radio checked=\"%d\" pos=\"[%ddp,|0\" data=\"%d\" offset=\"0,-0.5\" skin=\"skin.cv.app_radio_icon\" "
                     u"focusSkin=\"skin.common.empty\" cursor=\"hand\"/>",
                     i == 0 ? 1 : 0, i == 0 ? RadioMargin(pages) : 4, i);
        xml += radio;
    }
    xml += u"</window>";
    return xml;
}

void ChatViewAppTabHandler::SplitButtonName(const CString& name, CString& appId, CString& entryId) {
    // The first separator counts: "a---b---c" gives "a" and "b---c", so an entry id may contain
    // the separator but an application id may not.
    const int at = name.Find(kSeparator);
    appId = at < 0 ? CString() : name.Left(at);
    entryId = at < 0 ? CString() : name.Mid(at + 3);
}

bool ChatViewAppTabHandler::BuildPages(const std::vector<AppTabItem>& tabs) {
    if (!m_pages) return false;
    while (m_pages->GetItemCount() > 0) m_pages->RemoveItem(0);
    // Forgets what the removed buttons waited for, so a decode that completes later finds no entry
    // for its window.
    m_wanted->clear();
    // Seven tabs give pages that start at tabs 0, 3 and 6 and hold three, three and one; an empty
    // list gives no page.
    for (std::size_t first = 0; first < tabs.size(); first += kPerPage) {
        STabPage* page = m_pages->InsertItem(u"<page></page>");
        if (!page) return false;
        for (std::size_t i = first; i < std::min(tabs.size(), first + kPerPage); ++i) {
            SWindow* button = page->CreateChildren(ButtonXml(tabs[i]));
            if (!button) {
                KLOG_WARN(kAppTabTag, u"no button for the application tab %s", tabs[i].id);
                continue;
            }
            button->SetWindowText(tabs[i].name);  // a name, not a text to translate
            SetIcon(button, tabs[i]);
            // The handler and the button are captured as plain pointers, so the handler must live
            // as long as its buttons can be clicked.
            button->SubscribeEvent(EVT_CMD, [this, button](EventArgs*) {
                ChatAppTabEvent event{m_id, CString(), CString()};
                SplitButtonName(button->GetName(), event.appId, event.entryId);
                if (m_raise) m_raise(event);
                return true;
            });
        }
        // made after the tree was scaled: the page takes its scale now
        page->OnScaleChanged(m_pages->GetScale());
    }
    m_pages->RequestRelayout();
    return true;
}

void ChatViewAppTabHandler::UpdateIcons(const std::vector<AppTabItem>& tabs) {
    if (!m_pages) return;
    for (int p = 0; p < m_pages->GetItemCount(); ++p) {
        STabPage* page = m_pages->GetItem(p);
        for (int i = 0; page && i < page->GetChildrenCount(); ++i) {
            SWindow* button = page->GetChild(i);
            CString appId, entryId;
            SplitButtonName(button->GetName(), appId, entryId);
            // Only the application id is compared, so several entries of one application all take
            // the icon; if the list repeats the application, its last tab with a picture path
            // decides.
            for (const AppTabItem& tab : tabs)
                if (tab.appId == appId) SetIcon(button, tab);
        }
    }
}

void ChatViewAppTabHandler::SetIcon(SWindow* button, const AppTabItem& tab) {
    auto* withIcon = dynamic_cast<SButtonEx*>(button);
    // Without a picture path the current icon and any pending wish stay as they are.
    if (!withIcon || tab.icon.avatar.path.IsEmpty()) return;
    // the picture's own key when the avatar helpers gave one (it changes with the picture)
    const SStringW key = tab.icon.avatar.key.IsEmpty() ? tab.appId : tab.icon.avatar.key;
    // The wish is recorded before the request, so even an immediate callback finds it. A later
    // call for this button overwrites it, and the earlier callback then fails the key comparison.
    const SWND swnd = button->GetSwnd();
    (*m_wanted)[swnd] = key;
    // The callback holds a weak reference and the window id instead of the handler or the button,
    // so it can arrive after either is gone.
    std::weak_ptr<WantedPictures> wanted = m_wanted;
    SAntialiasSkin* cached = ImageCacheHelper::GetImageSkin(key, false, true, tab.icon.avatar.path, [swnd, key, wanted](EventArgs*) {
        // only while the button is there and still wants this picture (a newer one may have come first)
        const std::shared_ptr<WantedPictures> buttons = wanted.lock();
        if (!buttons) return true;
        const auto it = buttons->find(swnd);
        if (it == buttons->end() || it->second != key) return true;
        ImageCache* cache = ImageCache::GetInstance();
        if (cache) ShowIcon(dynamic_cast<SButtonEx*>(SWindow::FromSwnd(swnd)), cache->GetCachedSkin(key));
        return true;
    });
    ShowIcon(withIcon, cached);
}

bool ChatViewAppTabHandler::BuildRadios(const std::vector<AppTabItem>& tabs) {
    if (!m_radios) return false;
    m_radios->DestroyAllChildren();
    const int pages = PageCount(tabs.size());
    if (pages == 0) return true;
    SWindow* row = m_radios->CreateChildren(RadioRowXml(pages));
    if (!row) return false;
    for (int i = 0; i < row->GetChildrenCount(); ++i) {
        SWindow* radio = row->GetChild(i);
        radio->SubscribeEvent(EVT_CMD, [this, radio](EventArgs*) {
            // The user data is the page index from the radio's data attribute, so row and pages
            // must be built from the same list.
            if (m_pages) m_pages->SetCurSel(static_cast<int>(radio->GetUserData()));
            return true;
        });
    }
    row->OnScaleChanged(m_radios->GetScale());
    m_radios->RequestRelayout();
    return true;
}

}  // namespace SOUI
