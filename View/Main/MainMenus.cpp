/*
 * Builds the popup menus as XML text and works out the screen points where three of them open. A
 * builder starts from the shared root element, appends item and separator elements, and closes the
 * root, so the result is one complete document. Translated texts pass through an escaping helper,
 * while the program's own markup is inserted as it is. The command id written into an item is what
 * identifies the choice later, so ids have to stay in step with the code that handles the
 * commands.
 */
#include "View/Main/MainMenus.h"

#include <algorithm>

#include "base/xml/XmlHelper.h"

namespace MainMenus {
namespace {

constexpr const char16_t* kRoot =
    u"<menuRoot ncskin=\"skin.menu.bk\"  iconSkin=\"skin.mv.top.update\" itemSkin=\"skin.menu.sel_skin\" "
    u"margin=\"5dp,9dp,5dp,11dp\" itemHeight=\"28dp\"  colorTextSel=\"#000000\" sepSkin=\"skin.menu.sep\" "
    u"textOffset=\"0dp\"  minWidth=\"128dp\" maxWidth=\"200dp\" iconPos=\"50dp,10dp\">";
constexpr const char16_t* kEnd = u"</menuRoot>";
constexpr const char16_t* kSep = u"<sep/>";

// The item menu's entries: a separator may stand before or after an item.
struct Entry {
    // Several entries share a key, for example "chat" for 3, 11, 21, 31 and 52, so the id and not
    // the text tells the commands apart.
    int id;
    const char16_t* key;
    bool sepBefore, sepAfter;
};
// The lookup takes the first entry with a matching id, so an id has to stay unique here. Ids 69
// and 70 are also written by PresenceMenu with the same keys.
constexpr Entry kItemEntries[] = {
    {1, u"networkCall", false, false},      {2, u"phoneCall", false, true},
    {3, u"chat", false, true},              {6, u"deleteFriend", false, false},
    {7, u"deleteGroup", false, false},      {10, u"info", false, false},
    {11, u"chat", false, false},            {12, u"addGroupContact", false, false},
    {13, u"delGroupContact", false, false}, {14, u"exitGroup", true, false},
    {15, u"groupProfile", false, false},    {21, u"chat", false, true},
    {23, u"userSearch", false, false},      {24, u"info", false, false},
    {31, u"chat", false, true},
    {41, u"chatAddTop", false, false},      {42, u"chatDelTop", false, false},
    {43, u"deleteChat", false, false},      {52, u"chat", false, false},
    {53, u"info", false, false},            {54, u"deleteRecord", false, false},
    {55, u"networkCall", false, false},     {56, u"callNumber", false, false},
    {61, u"online", false, false},          {62, u"away", false, false},
    {63, u"offline", false, true},          {64, u"serviceBusy", false, false},
    {65, u"serviceOk", false, false},       {66, u"weixinServiceBusy", false, true},
    {67, u"weixinServiceOk", false, true},  {68, u"main", false, false},
    {69, u"logout", false, false},          {70, u"exit", false, false},
    {91, u"networkCall", false, false},     {189, u"deleteRecord", false, false},
    {211, u"deleteRecord", false, false},   {212, u"addTop", false, false},
    {213, u"delTop", false, false},
};

// The markup goes in as a format argument, not as part of the format, so a percent sign in it
// stays literal. It is not escaped here: plain text has to come through TextItem, or a "<" or "&"
// in it would break the menu's XML.
CString Item(int id, const CString& markup) { return FormatW(u"<menuItem id=\"%d\">%s</menuItem>", id, markup); }
// An item of a translated text: a language pack's text stays text, whatever it holds.
CString TextItem(int id, const CString& text) { return Item(id, XmlHelper::EscapeXml(text)); }

// The "[" in the position counts from the sibling before, so icons appended one after another
// stand in a row with a 15dp gap.
CString Icon(const char16_t* skin) {
    return FormatW(u"<img pos=\"[15dp,6dp,@16dp,@16dp\" skin=\"%s\" msgTransparent=\"1\" />", skin);
}

}  // namespace

CString WrapItems(const CString& items) { return CString(kRoot) + items + kEnd; }

// Separators belong to the entry and not to its neighbours: ids {1, 2, 43} give networkCall,
// phoneCall, a separator, deleteChat. An empty list gives a root without items.
CString ItemMenu(const std::vector<int>& ids, const Translate& tr) {
    CString text = kRoot;
    for (int id : ids) {
        auto it = std::find_if(std::begin(kItemEntries), std::end(kItemEntries), [&](const Entry& e) { return e.id == id; });
        if (it == std::end(kItemEntries)) continue;
        if (it->sepBefore) text += kSep;
        text += TextItem(id, tr(it->key));
        if (it->sepAfter) text += kSep;
    }
    return text + kEnd;
}

CString AddMenu(bool showAddFriends, bool showRegister, const Translate& tr) {
    CString text = kRoot;
    if (showAddFriends) text += TextItem(81, tr(u"addFriends")) + kSep;
    text += TextItem(83, tr(u"createConf"));
    text += TextItem(84, tr(u"createGroup"));
    if (showRegister) text += TextItem(85, tr(u"register"));
    return text + kEnd;
}

CString MoreMenu(bool updateAvailable, const Translate& tr) {
    CString text = kRoot;
    text += TextItem(241, tr(u"topListChangeTheme")) + kSep;
    // Both forms keep id 242, so the command is the same with or without the icon, whose image
    // comes from the root's iconSkin.
    text += updateAvailable ? FormatW(u"<menuItem id=\"%d\" icon=\"0\">%s</menuItem>", 242, XmlHelper::EscapeXml(tr(u"topListUpdate")))
                            : TextItem(242, tr(u"topListUpdate"));
    text += TextItem(243, tr(u"topListSet"));
    return text + kEnd;
}

CString PresenceMenu(const PresenceMenuRequest& r, const Translate& tr) {
    CString icons = Icon(!r.computerOnline ? u"skin.menu.computer.offline"
                         : r.computerAway  ? u"skin.menu.computer.away"
                                           : u"skin.menu.computer.online");
    icons += Icon(r.mobileOnline ? u"skin.menu.mobile.online" : u"skin.menu.mobile.offline");
    if (r.secondServiceAgent) icons += Icon(r.secondServiceOnline ? u"skin.menu.service.online" : u"skin.menu.service.offline");
    CString text = kRoot;
    // The status line is built from img elements, so it uses Item; TextItem would escape them and
    // show the markup as text.
    text += Item(79, icons);
    text += TextItem(71, tr(u"online")) + TextItem(72, tr(u"away")) + TextItem(73, tr(u"offline"));
    // The service entries offer the opposite of the present state: an agent who is online gets 76
    // to go offline, one who is offline gets 75 to go online.
    if (r.serviceAgent)
        text += CString(kSep) + (r.serviceOnline ? TextItem(76, tr(u"serviceOffline")) : TextItem(75, tr(u"serviceOnline")));
    if (r.secondServiceAgent)
        text += CString(kSep) + (r.secondServiceOnline ? TextItem(78, tr(u"weixinServiceOffline")) : TextItem(77, tr(u"weixinServiceOnline")));
    text += CString(kSep) + TextItem(69, tr(u"logout")) + TextItem(70, tr(u"exit"));
    return text + kEnd;
}

CString OrgMenu(const std::vector<int>& ids, const Translate& tr) {
    CString text = kRoot;
    for (int id : ids) {
        switch (id) {
            case 201: text += TextItem(id, tr(u"updateOrg")); break;
            case 202: text += TextItem(id, tr(u"exitOrg")); break;
            case 203: text += TextItem(id, tr(u"deleteOrg")); break;
            case 204: text += TextItem(id, tr(u"addMember")); break;
            default: break;
        }
    }
    return text + kEnd;
}

POINT AddMenuPoint(const RECT& window, int scale, bool showAddFriends, bool showRegister) {
    // The offset grows with the optional entries so that the menu ends above the same spot near
    // the window's bottom. With both shown, h is 43 + 30 = 73, so at 100 percent the menu opens
    // 183 pixels above the bottom edge, and at 150 percent 274, as the division drops the
    // fraction.
    const int h = (showAddFriends ? 43 : 2) + (showRegister ? 30 : 0);
    return POINT{window.left + scale * 6 / 100, window.bottom - scale * (h + 110) / 100};
}

POINT MoreMenuPoint(const RECT& window, int scale) { return POINT{window.right - scale * 150 / 100, window.top + scale * 32 / 100}; }

POINT OrgMenuPoint(const RECT& window, int scale) { return POINT{window.right - scale * 160 / 100, window.top + scale * 200 / 100}; }

}  // namespace MainMenus
