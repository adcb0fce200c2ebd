#pragma once
// The application tabs at the foot of the right panel of a one-to-one or group conversation: the
// session extension entries as buttons, three to a page of the panel's page control, and under it a row
// of radios, one per page, centred in the 200 dp panel, that switches the pages. A click on a button
// raises event 53 {conversation, application id, entry id}; its icon comes from the image cache (the
// default icon until the picture is there, and instead of a picture that cannot be decoded). Each new
// list replaces every page and the whole radio row; an application's new picture replaces the icon of its
// buttons in place.
// User-interface thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Presenter/Chat/ChatMemberRecords.h"
#include "base/CString.h"

namespace SOUI {

class STabCtrl;
class SWindow;

class ChatViewAppTabHandler {
public:
    static constexpr int kPerPage = 3;
    using RaiseFn = std::function<void(ChatAppTabEvent&)>;

    // The page control and the radio container may be missing: their builds then do nothing.
    ChatViewAppTabHandler(CString id, STabCtrl* pages, SWindow* radios, RaiseFn raise);

    // Pages first, then the radio row.
    void SetTabs(const std::vector<AppTabItem>& tabs);
    // False without a page control.
    bool BuildPages(const std::vector<AppTabItem>& tabs);
    // False without a radio container or when the row's XML does not parse.
    bool BuildRadios(const std::vector<AppTabItem>& tabs);
    // The buttons of the tabs' applications take the tabs' icons (a picture still to decode comes when
    // it is there); nothing is rebuilt.
    void UpdateIcons(const std::vector<AppTabItem>& tabs);

    static int PageCount(std::size_t tabs) { return static_cast<int>((tabs + kPerPage - 1) / kPerPage); }
    // Where the first radio of a row of `pages` starts (dp): radios 19 dp apart, centred in 200 dp.
    static int RadioMargin(int pages) { return (204 - pages * 19) / 2; }
    // A button's XML: named "<application id>---<entry id>", the display name as its text, all escaped.
    static CString ButtonXml(const AppTabItem& tab);
    static CString RadioRowXml(int pages);
    // The application and entry id of a button's name, split at its first "---" (both empty without).
    static void SplitButtonName(const CString& name, CString& appId, CString& entryId);

private:
    // The picture each button waits for: a decode's completion finds its button still there and
    // still wanting that picture through it (it outlives neither the handler nor the list).
    using WantedPictures = std::map<std::uint32_t, CString>;  // window id (SWND), picture key

    void SetIcon(SWindow* button, const AppTabItem& tab);

    CString m_id;
    STabCtrl* m_pages;
    SWindow* m_radios;
    RaiseFn m_raise;
    std::shared_ptr<WantedPictures> m_wanted;
};

}  // namespace SOUI
