#pragma once
// The picture every list entry, card and window shows for a person, group, public account, company,
// application, call party or built-in entry: the picture the avatar controller stores for the id, else
// one drawn from the name, else a default image of the installation. Drawn name pictures are cached as
// files in the signed-in user's head-logo folder (one per drawn text and gender, never redrawn); the
// user's own picture is copied to "HeadLogo/<id>.png" under the accounts folder, where the login window
// finds it before sign-in. User-interface thread; nothing blocks on the network: a picture the avatar
// controller lacks is fetched in the background and the caller gets the next choice at once.
#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"

// The sources a query may use (AvatarQuery::flags).
enum AvatarSource {
    AvatarFromStore = 1,    // the picture stored for `id` by the avatar controller
    AvatarFromName = 2,     // a picture drawn from `name`
    AvatarFromDefault = 4,  // the image file `defaultPath`
};

struct AvatarQuery {
    CString id;
    int flags = 0;
    int kind = 0;  // the result kind when the stored picture is used (1 users and companies, 0 the rest)
    CString name;
    int gender = 0;  // 1 male, 2 female, anything else unknown
    CString defaultPath;

    // Each adds flags 1 and 4 and sets the default image under the installation root; returns true.
    bool SetUserDefault();          // kind 1, "head_default.png"
    bool SetGroupDefault();         // "head_group.png"
    bool SetPublicAccountDefault(); // "head_PublicAccount.png"
    bool SetCompanyDefault();       // kind 1, "head_company.png"
    bool SetAppDefault();           // "head_app.png"
};


// Built-in list entries and their images (0 to 8 and 15 to 19 under the installation root's
// "res/image/", 9 to 14 under the web folder's "img/main/").
enum class FixedEntry : int {
    Verification = 0,
    Announcement = 1,
    Friends = 2,
    Recent = 3,
    Conferences = 4,
    Groups = 5,
    TenementGroups = 6,
    NewFriends = 7,
    Subscriptions = 8,
    TabMessages = 9,
    TabCalls = 10,
    TabContacts = 11,
    TabApps = 12,
    TabExtensions = 13,
    TabConferences = 14,
    PublicAccounts = 15,
    GroupNotice = 16,
    Phone = 17,
    Link = 18,
    Extension = 19,
};

namespace CommonAvatar {

// Stored (flag 1), drawn (flag 2), default (flag 4), in this order. `kind` is written only with flag 1:
// the query's kind when the stored picture is used, else 0. False with path and key untouched when no
// source gave a picture. Resolving the signed-in user's own id refreshes the head-logo copy.
bool ResolveAvatar(const AvatarQuery& query, CString& path, CString& key, int& kind);
bool ResolveAvatarPath(const AvatarQuery& query, CString& path);
// The avatar controller's picture of the query's id: its file and its key; false (outputs untouched)
// when it has none yet, and then it fetches it.
bool GetStoredAvatar(const AvatarQuery& query, CString& path, CString& key);
// The picture drawn from the last two characters of the name without its blanks, on the background of
// the gender; the key is that text with "_male", "_female" or "_unknow". False for a name of blanks
// only, without a signed-in user, or when the picture cannot be written.
bool GetAvatarByName(const CString& name, int gender, CString& path, CString& key);
// The path itself and its file name; always true.
bool GetDefaultImage(const CString& defaultPath, CString& path, CString& key);

// Item fillers: true when a picture was found (always, with a default image).
bool GetUserAvatar(const CString& userId, AvatarFields& item);
bool GetUserAvatarPath(const CString& userId, CString& path);
bool GetGroupAvatar(const CString& groupId, AvatarFields& item);
bool GetGroupAvatarPath(const CString& groupId, CString& path);
bool GetPublicAccountAvatar(const CString& accountId, AvatarFields& item);
bool GetPublicAccountAvatarPath(const CString& accountId, CString& path);
bool GetCompanyAvatar(const CString& companyId, AvatarFields& item);
bool GetCompanyAvatarPath(const CString& companyId, CString& path);
bool GetAppAvatar(const CString& appId, AvatarFields& item);
bool GetAppAvatarPath(const CString& appId, CString& path);
// The entry's image; false, the item untouched, for a value outside 0..19.
bool GetFixedEntryAvatar(FixedEntry entry, AvatarFields& item);
bool GetFixedEntryAvatarPath(FixedEntry entry, CString& path);
// The id's stored picture, else the entry's image.
bool GetFixedEntryAvatarFor(const CString& id, FixedEntry entry, AvatarFields& item);
// Always the call parties' image.
bool GetCallAvatar(const CString& partyId, AvatarFields& item);
// The head-logo copy of the id, whether or not it exists.
bool GetHeadLogoAvatar(const CString& userId, AvatarFields& item);

// Adds flag 4 and sets the entry's image as the default; false (default untouched) outside 0..19.
bool GetFixedEntryImage(FixedEntry entry, AvatarQuery& query);
// "<accounts folder>HeadLogo/<id>.png": the copy of the user's own picture.
CString HeadLogoCopyPath(const CString& userId);
// Copies the picture to HeadLogoCopyPath of the query's id (folders made as needed, an older copy
// replaced in one step), unless this copy was made from this picture and neither file changed since.
// Failures are ignored.
void CopyMyHeadLogo(const AvatarQuery& query, const CString& picturePath);

}  // namespace CommonAvatar
