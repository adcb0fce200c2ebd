/*
 * Creates, renames, re-icons and deletes desktop shortcuts with the desktop folder itself as the
 * only record of what exists. List reads the shortcut files, and Find picks the one whose target
 * and description fit an application id; Create, Rename and UpdateIcon start from that lookup, so
 * each reads the folder afresh. Sync compares one listing with the application list and calls
 * Create or Rename where needed, then deletes what is left over.
 */
#include "Presenter/Main/AppShortcuts.h"

#include <map>

#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/CommonApply.h"
#include "Presenter/Base/CommonAvatar.h"
#include "base/Base64.h"
#include "base/FileFinder.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "base/media/ImageHelper.h"
#include "common/Utility/StartCommand.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"
#include "platform/win32/ShellLink.h"

namespace AppShortcuts {
namespace {

constexpr const char* kTag = "AppShortcuts";

// The result is either empty, which makes the callers stop, or ends in a slash, so a file name can
// be appended directly.
CString DesktopFolder() {
    char16_t path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, path) != S_OK) return CString();
    CString folder(path);
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != u'/') folder += u'/';
    return folder;
}

CString LauncherPath() { return GetAppPaths().programFolder + kLauncherName; }

// Only the end of the target is compared, so the launcher counts in whatever folder it lies. The
// leading slash keeps a name such as "MyCmdLauncher" from matching.
bool IsOurs(const Shortcut& s) {
    const CString name = CString(u"/") + kLauncherName;
    return s.target.GetLength() >= name.GetLength() && s.target.Right(name.GetLength()) == name;
}

// The shortcut's file name for the application: its name as a safe file name.
CString FileTitle(const CString& appId) { return FileHelper::SafeFileName(CommonApply::GetAppName(appId)); }

// Cuts at the last dot only: "/desk/Mail.v2.ext" gives "Mail.v2". A name whose only dot comes
// first is kept whole.
CString TitleOf(const CString& path) {
    CString name = path.Mid(path.ReverseFind(u'/') + 1);
    const int dot = name.ReverseFind(u'.');
    return dot > 0 ? name.Left(dot) : name;
}

// A new icon file from the application's avatar in the user's shortcut folder; empty when none.
CString WriteIcon(const CString& appId) {
    CString avatar;
    if (!CommonAvatar::GetAppAvatarPath(appId, avatar) || avatar.IsEmpty()) return CString();
    CString folder = CurrentUserOrEmpty().shortcutsFolder;
    if (folder.IsEmpty()) return CString();
    // The result is ignored because the call also fails when the folder already exists; the check
    // for the icon file at the end decides.
    CreateDirectoryW(folder.GetString(), nullptr);
    const CString icon = folder + Utility::NewGuidString() + u".ico";
    ImageHelper::SavePixels160(avatar, icon);
    return PathFileExistsW(icon.GetString()) ? icon : CString();
}

}  // namespace

CString KeyOf(const CString& appId) {
    CString key;
    Base64::EncodeTextUrlSafe(appId, key);
    return key;
}

std::vector<Shortcut> List() {
    std::vector<Shortcut> out;
    const CString folder = DesktopFolder();
    if (folder.IsEmpty()) return out;
    XQ::FileFinder finder;
    int seen = 0;
    // as the finder goes: each FindNextFile makes the next entry current
    bool more = finder.FindFile((folder + u"*" + win32::kShortcutExtension).GetString());
    // `more` tells whether another entry follows the current one, so the last entry is still
    // handled after it turns false. Directories and unreadable files count towards the limit too.
    while (more && seen++ < kMaxListed) {
        more = finder.FindNextFile();
        if (finder.IsDots() || finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY)) continue;
        win32::ShellLink link;
        Shortcut s;
        s.path = finder.GetFilePath();
        if (link.Load(s.path.GetString()) != S_OK) continue;
        char16_t text[MAX_PATH] = {};
        link.GetPath(text, MAX_PATH);
        s.target = text;
        link.GetArguments(text, MAX_PATH);
        s.arguments = text;
        link.GetDescription(text, MAX_PATH);
        s.description = text;
        out.push_back(s);
    }
    finder.Close();
    return out;
}

// The first match in listing order wins; `out` is left as it was when there is none.
bool Find(const CString& appId, Shortcut& out) {
    const CString key = KeyOf(appId);
    for (const Shortcut& s : List())
        if (IsOurs(s) && s.description == key) {
            out = s;
            return true;
        }
    return false;
}

// Sync tests the same two fields itself, so a change to this condition belongs in both places.
bool Qualifies(const CString& appId) {
    AppInfo app;
    return CommonApply::GetAppInfo(appId, app) && app.availableOnWindows && app.destopShortcut != 0;
}

void Create(const CString& appId) {
    Shortcut existing;
    if (Find(appId, existing)) return;
    const CString folder = DesktopFolder();
    if (folder.IsEmpty()) return;
    const CString path = FileHelper::GetUniqueFilePath(folder + FileTitle(appId) + win32::kShortcutExtension);
    win32::ShellLink link;
    link.SetPath(LauncherPath().GetString());
    // the argument holds only the URL-safe Base64 alphabet: nothing in it is quoted or expanded
    link.SetArguments(StartCommandText::OpenAppArgument(appId).GetString());
    // Find recognises the shortcut by this text; without it every Sync would create another one.
    link.SetDescription(KeyOf(appId).GetString());
    const CString icon = WriteIcon(appId);
    // Without an icon the shortcut is still saved, just with no icon location set.
    if (!icon.IsEmpty()) link.SetIconLocation(icon.GetString(), 0);
    if (link.Save(path.GetString()) != S_OK) KLOG_WARN(kTag, u"the shortcut %s was not written", path);
}

void Rename(const CString& appId) {
    Shortcut s;
    if (!Find(appId, s)) return;
    const CString title = FileTitle(appId);
    if (TitleOf(s.path) == title) return;
    const CString folder = s.path.Left(s.path.ReverseFind(u'/') + 1);
    win32::ShellLink link;
    // Loading first carries target, arguments, icon and description over to the new file, so Find
    // still recognises it.
    if (link.Load(s.path.GetString()) != S_OK) return;
    // a shortcut's name is the one it is saved under: saved anew, the old file goes
    const CString path = FileHelper::GetUniqueFilePath(folder + title + win32::kShortcutExtension);
    // The old file goes only after the new one is saved, so a failed save leaves the user with the
    // old shortcut.
    if (link.Save(path.GetString()) == S_OK) DeleteFileW(s.path.GetString());
}

void UpdateIcon(const CString& appId) {
    Shortcut s;
    if (!Find(appId, s)) return;
    win32::ShellLink link;
    const CString icon = WriteIcon(appId);
    // With no new icon the shortcut keeps the one it has.
    if (icon.IsEmpty() || link.Load(s.path.GetString()) != S_OK) return;
    link.SetIconLocation(icon.GetString(), 0);
    link.Save(s.path.GetString());
}

void Sync() {
    auto* apps = GetModule<ICtrl_Application>();
    // Going on without the module would leave no application to match, and the last loop would
    // delete all our shortcuts. An empty application list has that effect too.
    if (!apps) return;
    std::map<CString, Shortcut> ours;
    // For shortcuts with the same key, emplace keeps the first one listed.
    for (const Shortcut& s : List())
        if (IsOurs(s)) ours.emplace(s.description, s);
    for (const auto& [id, app] : apps->GetAllApps()) {
        if (!app.availableOnWindows || app.destopShortcut == 0) continue;
        auto it = ours.find(KeyOf(id));
        if (it == ours.end()) {
            Create(id);
        } else {
            Rename(id);
            // Erasing marks the shortcut as wanted. With shortcuts for A and B and applications A
            // and C asking for one, A is checked for a new name, C is created and B remains to be
            // deleted.
            ours.erase(it);
        }
    }
    for (const auto& [key, s] : ours) DeleteFileW(s.path.GetString());
}

}  // namespace AppShortcuts
