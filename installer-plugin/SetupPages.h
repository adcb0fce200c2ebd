#pragma once
// The setup dialog's state and decisions: which view shows, what a path check says, what progress
// shows, and how the installer ends. The dialog (CSetupDlg) owns one and lends it its window; the
// tests lend a recording window and a fake disk.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "installer-plugin/DiskAndFolders.h"
#include "installer-plugin/SetupWindow.h"

namespace instrel {

class SetupPages {
public:
    // Exit codes of the installer: finished, or closed before the end (cancelled).
    static constexpr int kFinished = 0;
    static constexpr int kCancelled = 1;

    SetupPages(ISetupWindow& window, IDiskAndFolders& disk) : m_window(window), m_disk(disk) {}

    // The dialog's initialisation: the desktop shortcut is ticked.
    void Init();
    // A click on the named control: its own handler, then the script function bound to it.
    void OnCommand(const std::u16string& sender);

    // The script's commands.
    void ShowInstallView();
    void ShowUnInstallView();
    void ShowInstallProgressView(const std::u16string& program);
    void ShowUnInstallProgressView();
    void SetDefaultPath(const std::u16string& path) { m_defaultPath = path; }
    // `folderName`: the product folder appended to browsed folders; none keeps the current one.
    void SetInstallPath(const std::u16string& path, const std::optional<std::u16string>& folderName);
    void StopMessageLoop();
    // The installer's progress, 0 to 100.
    void SetProgress(int percent);
    // Binds a control to the script function `number`; a later binding of the name replaces it.
    void BindControl(const std::u16string& name, int number);

    // The handlers.
    void CheckInstallPath();
    void OnBtnBrowse();
    void ToggleCustomInstall();
    void OnBtnClose();
    // 0 hides the error; 3 and 4 have texts of their own, any other code the unknown error's.
    void ShowError(std::uint32_t code);

    // What ShowPage hands back to the script.
    const std::u16string& InstallPath() const { return m_installPath; }
    int ShortcutFlag() const { return m_shortcut; }
    const std::u16string& ProductFolder() const { return m_productFolder; }

private:
    void Accept(const std::u16string& path);

    ISetupWindow& m_window;
    IDiskAndFolders& m_disk;
    std::u16string m_program;
    bool m_uninstall = false;
    bool m_complete = false;
    std::u16string m_defaultPath;
    std::u16string m_productFolder = u"QRN";
    std::u16string m_installPath;
    int m_shortcut = 1;
    std::map<std::u16string, int> m_bindings;
};

}  // namespace instrel
