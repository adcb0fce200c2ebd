#pragma once
// The desktop shortcuts of work-bench applications: one per application that is available on this
// client and asks for one, in the desktop folder. Each starts the launcher CmdLauncher of the program
// folder with the application's "openApp" start command; its description is the URL-safe Base64 of the
// application id, the key by which the client finds its own shortcuts again (target and key both
// match). Other shortcuts are never touched. The name of a shortcut is the application's name made a
// safe file name: an application's name changes nothing else. User-interface thread.
#include <vector>

#include "base/CString.h"

namespace AppShortcuts {

struct Shortcut {
    CString path;
    CString target;
    CString arguments;
    CString description;
};

constexpr const char16_t* kLauncherName = u"CmdLauncher";
// The most desktop files looked at in one listing.
constexpr int kMaxListed = 4096;

// The key of an application id.
CString KeyOf(const CString& appId);
// The shortcuts of the desktop folder as they read (bounded).
std::vector<Shortcut> List();
// The client's own shortcut of the application.
bool Find(const CString& appId, Shortcut& out);
// Each does nothing where there is nothing to do; a failure is skipped without a message.
void Create(const CString& appId);
void Rename(const CString& appId);
void UpdateIcon(const CString& appId);
// Creates the missing, renames the renamed and deletes the client's shortcuts of applications that no
// longer ask for one.
void Sync();
// Whether the application gets a shortcut.
bool Qualifies(const CString& appId);

}  // namespace AppShortcuts
