#pragma once
// The session data module and the small helpers that read its records.
#include <cstdint>

#include "Module/Service/IData_UserSession.h"
#include "Module/Service/IModule.h"
#include "base/FileHelper.h"

class CData_UserSession : public IData_UserSession, public ModuleImpl<CData_UserSession> {
public:
    UserAccountInfo& GetAccountInfo() override { return m_account; }
    TenementInfo& GetTenementInfo() override { return m_tenement; }
    CurrentUserInfo& GetUserFolders() override { return m_user; }
    CString GetFavoritesFolder() override;

private:
    UserAccountInfo m_account;
    TenementInfo m_tenement;
    CurrentUserInfo m_user;
};

namespace Utility {

// The kind of a conversation address, by its text (case-sensitive, first match): contains
// "xqconference" 1; contains "dururodi" 3 with a "~", else 2; is exactly "NtyId" 4; contains "xqcorp" 5;
// "raroz" 6; "xqvisitor" 7; "wxpublicaccount" 8; "localContcats" 9; otherwise 0.
int GetJidKind(const CString& jid);
// Removes the current tenement's prefix from the start of the text; true when it was there (or is
// empty, which leaves the text as it is).
bool StripTenementPrefix(CString& text);
// Empties the folder; the folder stays and failures are ignored.
inline void DeleteFolderContents(const CString& folder) { FileHelper::ClearFolder(folder); }

}  // namespace Utility

// Milliseconds of GetTickCount between Start and Stop.
class TickStopwatch {
public:
    void Start();
    // The ticks since Start (0 when not running), also added to Accumulated().
    std::uint32_t Stop();
    std::uint32_t Accumulated() const { return m_accumulated; }
    bool IsRunning() const { return m_running; }

private:
    std::uint32_t m_accumulated = 0;
    std::uint32_t m_start = 0;
    bool m_running = false;
};
