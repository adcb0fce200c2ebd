/*
 * Finds the picture for a user, group, company, application or fixed entry and returns its path
 * together with a key. A query carries the id and flags for the permitted sources, tried in a
 * fixed order: the avatar store, a picture drawn from the name, then a built-in image. The default
 * setters and the fixed-entry table prepare such queries, and the short getters wrap both steps.
 * When the resolved id is the signed-in user's, the picture is also copied to the accounts folder.
 * A locked map remembers those copies, so unchanged files are not copied again.
 */
#include "Presenter/Base/CommonAvatar.h"

#include <iterator>
#include <map>
#include <mutex>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/soui/TextPicture.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"

namespace {

constexpr const char* kAvatarTag = "Avatar";
// The drawn name: the face that stands for the Windows UI font, at its size, white, centred on x 80
// with its top at y 45 of the 160 x 160 backgrounds.
constexpr const char* kNameFont = "Noto Sans CJK SC";
constexpr double kNamePoints = 40;
constexpr double kNameCentreX = 80;
constexpr double kNameTop = 45;

// A file's size and last write, to tell whether it changed.
struct FileStamp {
    // Size and time are kept as the halves Windows delivers; they are compared for equality, never
    // ordered, so joining them is not needed.
    DWORD sizeHigh = 0, sizeLow = 0, writtenHigh = 0, writtenLow = 0;
    bool operator==(const FileStamp&) const = default;
};
bool Stamp(const CString& path, FileStamp& stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Fails for a missing or unreadable file and then leaves the stamp as it was.
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    stamp = {data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime};
    return true;
}
// The head-logo copies made: by copy path, the picture copied and both files' stamps right after.
struct LogoCopy {
    CString picture;
    FileStamp source, copy;
    bool operator==(const LogoCopy&) const = default;
};
// Guards the map below. It is released while a picture is being copied, so other threads are not
// held up by that.
std::mutex g_logoCopiesLock;
std::map<CString, LogoCopy> g_logoCopies;

// The parts are joined without adding a separator, so the root folder has to end with one.
CString RootImage(const char16_t* file) { return GetAppPaths().rootFolder + u"res/image/" + file; }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The name without blanks, cut to its last two characters (a surrogate pair is one character).
CString DrawnText(const CString& name) {
    CString text = name;
    text.Remove(u' ');
    // Walks back from the end, at most two characters. "Anna Lee" becomes "AnnaLee" and then "ee".
    // A low surrogate with its high one before it moves the start by two units, so a pair is never
    // split. A shorter name is kept whole, and an empty one gives an empty text.
    int start = text.GetLength();
    for (int chars = 0; start > 0 && chars < 2; ++chars) {
        --start;
        if (start > 0 && IsLowSurrogate(text[start]) && IsHighSurrogate(text[start - 1])) --start;
    }
    return text.Mid(start);
}

// The suffix becomes part of the drawn picture's file name, so changing one of these texts means
// pictures already drawn are no longer found.
const char16_t* GenderSuffix(int gender) {
    return gender == 1 ? u"_male" : gender == 2 ? u"_female" : u"_unknow";
}

const char16_t* GenderBackground(int gender) {
    return gender == 1 ? u"bg_head.png" : gender == 2 ? u"bg_head_nv.png" : u"bg_head_unknow.png";
}

// Fills a query for one id with one of the default setters and resolves it into the item.
template <class Setter>
bool FillItem(const CString& id, Setter setter, AvatarFields& item) {
    // The setter is a pointer to one of the AvatarQuery member functions, so one template serves
    // each sort of party.
    AvatarQuery query;
    query.id = id;
    (query.*setter)();
    return CommonAvatar::ResolveAvatar(query, item.path, item.key, item.kind);
}

template <class Setter>
bool FillPath(const CString& id, Setter setter, CString& path) {
    AvatarQuery query;
    query.id = id;
    (query.*setter)();
    return CommonAvatar::ResolveAvatarPath(query, path);
}

}  // namespace

bool AvatarQuery::SetUserDefault() {
    // Flags are added, not replaced: a caller that has set AvatarFromName keeps it, and the drawn
    // name is then tried between the store and the default image.
    flags |= AvatarFromStore | AvatarFromDefault;
    kind = 1;
    defaultPath = RootImage(u"head_default.png");
    return true;
}

bool AvatarQuery::SetGroupDefault() {
    flags |= AvatarFromStore | AvatarFromDefault;
    // The kind is not set here, unlike for users and companies, so the query keeps the value it
    // had.
    defaultPath = RootImage(u"head_group.png");
    return true;
}

bool AvatarQuery::SetPublicAccountDefault() {
    flags |= AvatarFromStore | AvatarFromDefault;
    defaultPath = RootImage(u"head_PublicAccount.png");
    return true;
}

bool AvatarQuery::SetCompanyDefault() {
    flags |= AvatarFromStore | AvatarFromDefault;
    kind = 1;
    defaultPath = RootImage(u"head_company.png");
    return true;
}

bool AvatarQuery::SetAppDefault() {
    flags |= AvatarFromStore | AvatarFromDefault;
    defaultPath = RootImage(u"head_app.png");
    return true;
}

namespace CommonAvatar {

bool ResolveAvatar(const AvatarQuery& query, CString& path, CString& key, int& kind) {
    bool found = false;
    if (query.flags & AvatarFromStore) {
        // The query's kind is reported only for a stored picture. After SetUserDefault, a stored
        // avatar gives 1, while a miss gives 0 even when a later source succeeds. A query without
        // the store flag leaves the caller's value alone.
        found = GetStoredAvatar(query, path, key);
        kind = found ? query.kind : 0;
    }
    // A later source is asked only while nothing has been found, so the order of these lines is
    // the order of preference.
    if (!found && (query.flags & AvatarFromName)) found = GetAvatarByName(query.name, query.gender, path, key);
    if (!found && (query.flags & AvatarFromDefault)) found = GetDefaultImage(query.defaultPath, path, key);
    // The sources write their outputs on success alone, so path and key are still the caller's
    // here.
    if (!found) return false;
    // Queries without an id (built-in entries) are nobody's picture, even before sign-in.
    if (!query.id.IsEmpty() && query.id == CurrentUserOrEmpty().bareJid) CopyMyHeadLogo(query, path);
    return true;
}

bool ResolveAvatarPath(const AvatarQuery& query, CString& path) {
    CString key;
    int kind = 0;
    return ResolveAvatar(query, path, key, kind);
}

bool GetStoredAvatar(const AvatarQuery& query, CString& path, CString& key) {
    IAvatarCtrl* avatars = GetModule<IAvatarCtrl>();
    AvatarEntry entry;
    // A missing controller counts as a miss, which lets the next source take over.
    if (!avatars || !avatars->GetAvatar(query.id, entry)) return false;
    path = entry.Path;
    key = entry.Name;
    return true;
}

bool GetAvatarByName(const CString& name, int gender, CString& path, CString& key) {
    // The picture depends on the drawn text and the gender alone, so people who share both share
    // one file. "Anna Lee" and "Bo Dee" with gender 1 both lead to "ee_male".
    const CString text = DrawnText(name);
    const CString folder = CurrentUserOrEmpty().headLogoFolder;
    // Without a folder the path would be relative and the picture would land in the working
    // folder; without text there is nothing to draw.
    if (text.IsEmpty() || folder.IsEmpty()) return false;
    // The key names a file: a name holding a separator or dots stays inside the folder.
    const CString drawnKey = FileHelper::SafeFileName(text + GenderSuffix(gender));
    const CString drawnPath = folder + drawnKey;
    // Drawn once and then reused for as long as the file exists. A change to the font, size or
    // background therefore does not reach pictures already on disk.
    if (!PathFileExistsW(drawnPath)) {
        SOUI::TextOnPicture picture;
        // The drawing layer takes its paths in UTF-8.
        picture.background = StringHelper::CStringToUtf8(RootImage(GenderBackground(gender)));
        picture.text = text;
        picture.family = kNameFont;
        picture.points = kNamePoints;
        picture.centreX = kNameCentreX;
        picture.top = kNameTop;
        if (!SOUI::SaveTextOnPicture(picture, StringHelper::CStringToUtf8(drawnPath))) {
            KLOG_ERROR(kAvatarTag, u"get name avatar fail: name = %s", text);
            return false;
        }
    }
    path = drawnPath;
    key = drawnKey;
    return true;
}

bool GetDefaultImage(const CString& defaultPath, CString& path, CString& key) {
    // The key is the bare file name, such as "head_group.png". The file itself is not looked for,
    // so this source succeeds even when the image is missing.
    CString folder, name;
    FileHelper::SplitFolderAndName(defaultPath, folder, name);
    path = defaultPath;
    key = name;
    return true;
}

bool GetUserAvatar(const CString& userId, AvatarFields& item) {
    return FillItem(userId, &AvatarQuery::SetUserDefault, item);
}
bool GetUserAvatarPath(const CString& userId, CString& path) {
    return FillPath(userId, &AvatarQuery::SetUserDefault, path);
}
bool GetGroupAvatar(const CString& groupId, AvatarFields& item) {
    return FillItem(groupId, &AvatarQuery::SetGroupDefault, item);
}
bool GetGroupAvatarPath(const CString& groupId, CString& path) {
    return FillPath(groupId, &AvatarQuery::SetGroupDefault, path);
}
bool GetPublicAccountAvatar(const CString& accountId, AvatarFields& item) {
    return FillItem(accountId, &AvatarQuery::SetPublicAccountDefault, item);
}
bool GetPublicAccountAvatarPath(const CString& accountId, CString& path) {
    return FillPath(accountId, &AvatarQuery::SetPublicAccountDefault, path);
}
bool GetCompanyAvatar(const CString& companyId, AvatarFields& item) {
    return FillItem(companyId, &AvatarQuery::SetCompanyDefault, item);
}
bool GetCompanyAvatarPath(const CString& companyId, CString& path) {
    return FillPath(companyId, &AvatarQuery::SetCompanyDefault, path);
}
bool GetAppAvatar(const CString& appId, AvatarFields& item) { return FillItem(appId, &AvatarQuery::SetAppDefault, item); }
bool GetAppAvatarPath(const CString& appId, CString& path) { return FillPath(appId, &AvatarQuery::SetAppDefault, path); }

bool GetFixedEntryImage(FixedEntry entry, AvatarQuery& query) {
    // Indexed by the numeric value of FixedEntry, so the order here must match the enumeration: a
    // new entry needs its image at the same position.
    static constexpr const char16_t* kImages[] = {
        u"res/image/head_Verification.png", u"res/image/icon_announce.png",   u"res/image/head_friend.png",
        u"res/image/head_recent.png",       u"res/image/head_conf.png",       u"res/image/head_group.png",
        u"res/image/tenement_group.png",    u"res/image/head_newfriend.png",  u"res/image/head_subscribe.png",
        u"img/main/tabs_msg.png",           u"img/main/tabs_call.png",        u"img/main/tabs_contact.png",
        u"img/main/tabs_app.png",           u"img/main/tabs_ext.png",         u"img/main/tabs_conf.png",
        u"res/image/head_PublicAccount.png", u"res/image/icon_groupnotice.png", u"res/image/head_phone.png",
        u"res/image/link_default.png",      u"res/image/head_ext.png",
    };
    query.flags |= AvatarFromDefault;
    const int value = static_cast<int>(entry);
    // A value outside the table is refused before it is used as an index; the default path then
    // stays unset.
    if (value < 0 || value >= static_cast<int>(std::size(kImages))) return false;
    // The tab pictures lie in the web folder, the others under the root folder. The range test
    // needs the tab entries to stay next to each other in the enumeration, from TabMessages to
    // TabConferences.
    const bool web = value >= static_cast<int>(FixedEntry::TabMessages) &&
                     value <= static_cast<int>(FixedEntry::TabConferences);
    query.defaultPath = (web ? GetAppPaths().webFolder : GetAppPaths().rootFolder) + kImages[value];
    return true;
}

bool GetFixedEntryAvatar(FixedEntry entry, AvatarFields& item) {
    AvatarQuery query;
    if (!GetFixedEntryImage(entry, query)) return false;
    return ResolveAvatar(query, item.path, item.key, item.kind);
}

bool GetFixedEntryAvatarPath(FixedEntry entry, CString& path) {
    AvatarQuery query;
    if (!GetFixedEntryImage(entry, query)) return false;
    return ResolveAvatarPath(query, path);
}

bool GetFixedEntryAvatarFor(const CString& id, FixedEntry entry, AvatarFields& item) {
    AvatarQuery query;
    query.id = id;
    // The call below adds the default flag to this one, so a picture stored for the id wins and
    // the entry's image is the fallback.
    query.flags = AvatarFromStore;
    if (!GetFixedEntryImage(entry, query)) return false;
    return ResolveAvatar(query, item.path, item.key, item.kind);
}

bool GetCallAvatar(const CString& partyId, AvatarFields& item) {
    AvatarQuery query;
    query.id = partyId;
    // The store is not asked, so the party gets the call picture even if an avatar is stored for
    // it.
    query.flags = AvatarFromDefault;
    query.defaultPath = RootImage(u"call_default.png");
    return ResolveAvatar(query, item.path, item.key, item.kind);
}

bool GetHeadLogoAvatar(const CString& userId, AvatarFields& item) {
    AvatarQuery query;
    query.id = userId;
    query.flags = AvatarFromDefault;
    query.kind = 1;
    // The copy's path is handed in as the default image, so it comes back whether or not the copy
    // has been made yet.
    query.defaultPath = HeadLogoCopyPath(userId);
    return ResolveAvatar(query, item.path, item.key, item.kind);
}

CString HeadLogoCopyPath(const CString& userId) {
    // Writing and reading both take the path from here, which is what lets CopyMyHeadLogo
    // recognise its own copy by comparing paths. The id is made a safe file name so that it cannot
    // lead out of the folder.
    return GetAppPaths().accountsFolder + kHeadLogoCopyFolder + FileHelper::SafeFileName(userId) + u".png";
}

void CopyMyHeadLogo(const AvatarQuery& query, const CString& picturePath) {
    // Without an accounts folder there is no place for the copy (not the working folder).
    if (GetAppPaths().accountsFolder.IsEmpty()) return;
    const CString target = HeadLogoCopyPath(query.id);
    // The copy itself resolved as the picture (the head-logo avatar of the user): nothing to refresh.
    if (picturePath == target) return;
    // Made again only when the picture or the copy changed since: resolving the user's picture is
    // frequent, and the copy and rename would each time wait for the disk on this thread.
    LogoCopy made{picturePath};
    // Stamped before copying: if the picture changes during the copy, the remembered stamp is the
    // older one and the next call copies again. A picture that cannot be read ends the work here.
    if (!Stamp(picturePath, made.source)) return;
    {
        std::lock_guard<std::mutex> lock(g_logoCopiesLock);
        auto it = g_logoCopies.find(target);
        // The order of the tests matters: Stamp fills in the copy's present state, which the
        // comparison then needs. A deleted or altered copy fails here and is made anew. The map
        // starts empty, so the first call of each run copies.
        if (it != g_logoCopies.end() && Stamp(target, made.copy) && it->second == made) return;
    }
    // The result is not checked, since the folder usually exists already; if it could not be made,
    // the copy below fails.
    SHCreateDirectoryExW(nullptr, GetAppPaths().accountsFolder + kHeadLogoCopyFolder, nullptr);
    const CString temp = target + u".tmp";
    // Copied under a temporary name and then renamed over the target, so a reader does not meet a
    // half-written picture. If either step fails, the temporary file is removed and the previous
    // copy stays in place.
    if (!CopyFileW(picturePath, temp, FALSE) || !MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temp);
        return;
    }
    std::lock_guard<std::mutex> lock(g_logoCopiesLock);
    // Stamped after the rename, so that this function's own write does not look like a change next
    // time. If the stamp cannot be read, the record is dropped and the next call copies again.
    if (Stamp(target, made.copy)) g_logoCopies[target] = made;
    else g_logoCopies.erase(target);
}

}  // namespace CommonAvatar
