// The download bar of the browser window.
#include <pugixml.hpp>

#include <algorithm>

#include "View/ExtendedControls/SAntialiasSkin.h"
#include "base/StringHelper.h"
#include "browser-host/BrowserDlg.h"
#include "common/Utility/HtmlHelper.h"
#include "common/Utility/RunnableFiles.h"
#include "platform/soui/Controls.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SScrollView.h"
#include "platform/win32/Shell.h"

namespace tessiv {
namespace {

constexpr int kDone = 100;

SOUI::SStringW FileNameOf(const SOUI::SStringW& path) {
    const int slash = std::max(path.ReverseFind(u'\\'), path.ReverseFind(u'/'));
    return slash < 0 ? path : path.Mid(slash + 1);
}

// After the name's last dot ("report.final.pdf" is a PDF), lower-cased; a name without one is its own
// extension.
SOUI::SStringW ExtensionOf(const SOUI::SStringW& name) {
    const int dot = name.ReverseFind(u'.');
    SOUI::SStringW ext = dot < 0 ? name : name.Mid(dot + 1);
    ext.MakeLower();
    return ext;
}

}  // namespace

SOUI::SStringW CBrowserDlg::GetFileTypeIcon(const SOUI::SStringW& extension) { return HtmlHelper::FileTypeIconPath(extension); }

SOUI::SWindow* CBrowserDlg::DownloadItem(const SOUI::SStringW& id) const {
    auto it = m_downloadItems.find(id);
    return it == m_downloadItems.end() ? nullptr : it->second;
}

int CBrowserDlg::DownloadPercent(const SOUI::SStringW& id) const {
    auto it = m_itemStates.find(DownloadItem(id));
    return it == m_itemStates.end() ? -1 : it->second.percent;
}

void CBrowserDlg::OnDownloadUpdate(const SOUI::SStringW& state, const SOUI::SStringW& fullPath, const SOUI::SStringW& id,
                                   const SOUI::SStringW& percent, const SOUI::SStringW& speed) {
    SOUI::SWindow* bar = FindChildByName(u"downloadWnd");
    if (!bar) return;
    if (!bar->IsVisible()) {
        bar->SetVisible(true);
        // the page is a window of its own over the library's drawing: it makes room for the bar
        if (m_webView) m_webView->SetAttribute(u"pos", u"2,62dp,-2,-58dp");
    }
    SOUI::SWindow* item = DownloadItem(id);
    if (!item) {
        item = CreateDownloadItem(bar, fullPath);
        if (!item) return;  // nothing remembered: a later report tries again
        m_downloadItems[id] = item;
        ShowNewestDownloads();
    }
    UpdateDownloadItem(item, state, percent, speed, fullPath);
    bar->Invalidate();
}

void CBrowserDlg::ShowNewestDownloads() {
    auto* bar = dynamic_cast<SOUI::SScrollView*>(FindChildByName(u"downloadWnd"));
    if (!bar || !bar->IsVisible()) return;
    // the items line up from the left in the order they started: the bar scrolls to its end
    bar->UpdateChildrenPosition();
    bar->SetViewOrigin(POINT{bar->GetScrollRange(false), 0});
}

SOUI::SWindow* CBrowserDlg::CreateDownloadItem(SOUI::SWindow* bar, const SOUI::SStringW& fullPath) {
    SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr();
    pugi::xml_document doc;
    if (!bar || !app || !app->LoadXmlDocument(doc, u"BrowserLayout", u"LAYOUT")) return nullptr;
    pugi::xml_node tmpl = doc.child("SOUI").child("downloaditem_template");
    if (!tmpl.child("window")) return nullptr;
    const int before = bar->GetChildrenCount();
    bar->CreateChildren(tmpl);
    if (bar->GetChildrenCount() == before) return nullptr;
    bar->RequestRelayout();
    SOUI::SWindow* item = bar->GetChild(bar->GetChildrenCount() - 1);
    const SOUI::SStringW name = FileNameOf(fullPath);
    m_itemStates[item].path = fullPath;
    if (SOUI::SWindow* text = item->FindChildByName(u"fileName")) text->SetWindowText(name);
    if (SOUI::SWindow* icon = item->FindChildByName(u"downloadIcon")) {
        auto* skin = new SOUI::SAntialiasSkin;
        const int side = SOUI::SLength{26, true}.ToPixels(icon->GetScale());
        skin->SetMaxSize(side, side);
        // a missing picture leaves the image empty; the item works as usual
        if (skin->LoadFromFile(m_programFolder + u"/../res/web/" + GetFileTypeIcon(ExtensionOf(name)))) icon->SetSkin(skin);
        skin->Release();
        icon->Invalidate();
    }
    return item;
}

void CBrowserDlg::UpdateDownloadItem(SOUI::SWindow* item, const SOUI::SStringW& state, const SOUI::SStringW& percent,
                                     const SOUI::SStringW& speed, const SOUI::SStringW& fullPath) {
    ItemState& data = m_itemStates[item];
    SOUI::SWindow* speedText = item->FindChildByName(u"speed");
    auto* progress = dynamic_cast<SOUI::SProgress*>(item->FindChildByName(u"downloadProgress"));
    const std::int64_t value = StringHelper::CStringToInt64(percent);
    if (state == u"0") {
        if (speedText) speedText->SetWindowText(speed);
        // 100 % before the end keeps what shows until the download is done
        if (value < kDone) {
            if (progress) progress->SetValue(static_cast<int>(std::max<std::int64_t>(value, 0)));
            data.percent = static_cast<int>(std::max<std::int64_t>(value, 0));
        }
    } else if (state == u"1") {
        data.path = fullPath;
        item->SetAttribute(u"cursor", u"hand");
        if (progress) {
            progress->SetVisible(false);
            progress->SetValue(0);
        }
        if (SOUI::SWindow* text = item->FindChildByName(u"fileName")) text->SetWindowText(FileNameOf(fullPath));
        data.percent = kDone;
        if (speedText) speedText->SetWindowText(Tr(u"finishDownload"));
        item->Invalidate();
    }
}

void CBrowserDlg::OnDownloadItemClick(SOUI::SWindow* item) {
    auto it = m_itemStates.find(item);
    if (it == m_itemStates.end() || it->second.percent != kDone || it->second.path.IsEmpty()) return;
    const SOUI::SStringW& path = it->second.path;
    // by the client's rule: what would run is only shown in its folder
    if (CommonCall::WouldRunIfOpened(path)) win32::ShowInFileManager(path);
    else ShellExecuteW(nullptr, u"open", path, nullptr, nullptr, SW_SHOW);
}

}  // namespace tessiv
