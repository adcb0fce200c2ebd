#pragma once
// Small system helpers of the plug-in: the Windows version, the administrator test, starting a program
// as the desktop's user, and ending the running browser hosts.
#include <windows.h>

#include <string>

namespace instrel {

// Windows 6.minor or later.
bool IsWindowsVersionAtLeast(WORD minor);
bool IsRunAsAdmin();
// A primary token of the desktop shell's user (the taskbar's process), or null; the caller closes it.
HANDLE GetShellProcessToken();
// Starts `commandLine` as the desktop's user: through the shell when not elevated (or before Windows
// Vista), else with the shell's token, so an elevated installer does not start the client elevated.
bool RunAsDesktopUser(const std::wstring& commandLine);
// Ends the browser hosts (Tessiv) running in the installing user's own session.
void KillBrowserHostProcesses();

}  // namespace instrel
