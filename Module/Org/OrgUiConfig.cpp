/*
 * Reads single text fields leniently: one that is missing or not a string becomes empty. Both
 * public functions parse the whole text first and return before touching the config when that
 * fails. After that they write straight into the caller's config, so a section they skip keeps
 * what an earlier text put there. Icons are reported while the items are read.
 */
#include "Module/Org/OrgUiConfig.h"

#include "base/StringHelper.h"
#include "common/Utility/JsonHelper.h"

namespace OrgUiConfigReader {

namespace {

// Gives an empty string for a missing field, a field that is not a string and a value that is not
// an object. The type test comes first because JsonCpp's lookup by name accepts only objects and
// null.
CString Text(const Json::Value& object, const char* name) {
    const Json::Value& v = object.isObject() ? object[name] : Json::Value::nullSingleton();
    return v.isString() ? StringHelper::Utf8ToCString(v.asCString()) : CString();
}

// Fills the names the text left empty from the platform language's one.
template <class Item>
void FillNames(Item& item, int lang) {
    // With lang 1 and only NameEn set, to "Sales", Name and NameTw become "Sales" too. When the
    // language's own name is empty nothing is filled, even if another name has text.
    const CString& from = lang == 1 ? item.NameEn : lang == 2 ? item.NameTw : item.Name;
    const CString source = from;
    for (CString* name : {&item.Name, &item.NameTw, &item.NameEn})
        if (name->IsEmpty()) *name = source;
}

ContactPanelItem ReadItem(const Json::Value& e, int lang, bool withRelative) {
    ContactPanelItem item;
    item.Id = Text(e, "id");
    item.Name = Text(e, "name");
    item.NameTw = Text(e, "name_zh-TW");
    item.NameEn = Text(e, "name_en-US");
    item.Icon = Text(e, "icon");
    item.Visible = e.isObject() && e["visible"].isBool() && e["visible"].asBool();
    item.Order = e.isObject() && e["order"].isInt() ? e["order"].asInt() : 0;
    FillNames(item, lang);
    // An item without "type" is typed by its id, so {"id": "friend"} lands among the friends. A
    // "type" that is present but not a string gives an empty Type, which matches no list.
    if (e.isObject() && e.isMember("type")) {
        item.Type = Text(e, "type");
        item.RelativeId = withRelative ? Text(e, "relativeId") : CString();
    } else {
        item.Type = item.Id;
        item.RelativeId = withRelative ? item.Id : CString();
    }
    return item;
}

bool Parse(const CString& text, Json::Value& root) {
    return JsonHelper::Parse(StringHelper::CStringToUtf8(text), root) && root.isObject();
}

}  // namespace

bool ParseUiConfig(const CString& text, int lang, OrgUiConfig& config, const IconFn& icon) {
    Json::Value root;
    if (!Parse(text, root)) return false;
    const Json::Value& items = root["contactItems"];
    if (!items.isObject()) return true;
    if (items["version"].isString()) config.Version = Text(items, "version");
    const Json::Value& personal = items["personalItems"];
    // A missing or null list empties the groups, since looping over a null value runs no turns. A
    // value of another type, such as a string, leaves them as they were.
    if (personal.isNull() || personal.isArray()) {
        for (auto* list : {&config.CustomServiceItems, &config.FriendItems, &config.TopItems,
                           &config.SubscriptionItems, &config.LocalContactItems})
            list->clear();
        for (const Json::Value& e : personal) {
            ContactPanelItem item = ReadItem(e, lang, true);
            // Reported before the type is looked at, so an item of an unknown type still has its
            // icon announced although it is dropped below.
            if (!item.Icon.IsEmpty() && icon) icon(item.Id, item.Icon);
            std::vector<ContactPanelItem>* list = item.Type == u"customservice"  ? &config.CustomServiceItems
                                                  : item.Type == u"friend"       ? &config.FriendItems
                                                  : item.Type == u"top"          ? &config.TopItems
                                                  : item.Type == u"subscription" ? &config.SubscriptionItems
                                                  : item.Type == u"localContact" ? &config.LocalContactItems
                                                                                 : nullptr;
            if (list) list->push_back(std::move(item));
        }
    }
    const Json::Value& corp = items["corpItems"];
    if (corp.isNull() || corp.isArray()) {
        for (const Json::Value& e : corp) {
            ContactPanelItem item = ReadItem(e, lang, false);
            if (!item.Icon.IsEmpty() && icon) icon(item.Id, item.Icon);
            // Each kind has a single slot, so the last item of a kind wins, and a kind the list
            // does not name keeps its earlier value.
            if (item.Type == u"org") config.OrgItem = std::move(item);
            else if (item.Type == u"room") config.RoomItem = std::move(item);
            else if (item.Type == u"publicAccount") config.PublicAccountItem = std::move(item);
        }
    }
    return true;
}

bool ParseMainTabs(const CString& text, int lang, const CString& domain, MainTabConfig& config, const IconFn& icon) {
    Json::Value root;
    if (!Parse(text, root)) return false;
    if (!root.isMember("tabs")) return true;
    const Json::Value& tabs = root["tabs"];
    config.Tabs.clear();
    config.Version = Text(tabs, "version");
    const Json::Value& items = tabs.isObject() ? tabs["items"] : Json::Value::nullSingleton();
    // The old tabs and version are already replaced here, so an "items" value of another type
    // leaves an empty tab list and still counts as read.
    if (!items.isNull() && !items.isArray()) return true;
    for (const Json::Value& e : items) {
        MainTab tab;
        tab.Id = Text(e, "id");
        tab.Name = Text(e, "name");
        tab.NameTw = Text(e, "name_zh-TW");
        tab.NameEn = Text(e, "name_en-US");
        FillNames(tab, lang);
        tab.WinIcon = Text(e, "winIcon");
        if (!tab.WinIcon.IsEmpty() && !tab.Id.IsEmpty() && icon) icon(tab.Id, tab.WinIcon);
        const CString appId = Text(e, "appId");
        if (!appId.IsEmpty()) tab.AppJid = appId + u"@raroz." + domain;
        tab.Url = Text(e, "url");
        tab.Order = e.isObject() && e["order"].isInt() ? e["order"].asInt() : 0;
        // A tab that names no platforms is shown.
        if (e.isObject() && e["available"].isString()) tab.Available = Text(e, "available").Find(u"windows") >= 0;
        config.Tabs.push_back(std::move(tab));
    }
    return true;
}

}  // namespace OrgUiConfigReader
