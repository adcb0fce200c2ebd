#pragma once
// The installer's and uninstaller's window: a frameless Win32 window with the install and uninstall
// pages of SetupLayout.h swapped in place, whose decisions SetupPages makes. Created hidden by
// InitWindow, shown while ShowPage runs its loop, never destroyed.
#include <windows.h>

#include <string>
#include <vector>

#include "installer-plugin/SetupLayout.h"
#include "installer-plugin/SetupPages.h"
#include "installer-plugin/SetupWindow.h"
#include "installer-plugin/ShadowWindow.h"
#include "installer-plugin/win32/PluginApi.h"
#include "installer-plugin/win32/SystemDisk.h"

namespace instrel {

class CSetupDlg : public ISetupWindow {
public:
    // `mainWindow` and `extra`: the installer's, through which bound controls run script functions.
    CSetupDlg(HWND mainWindow, ExtraParameters* extra);
    ~CSetupDlg() override;
    CSetupDlg(const CSetupDlg&) = delete;
    CSetupDlg& operator=(const CSetupDlg&) = delete;

    // Creates the window hidden, centred on the screen, owned by `owner`, and initialises it.
    bool Create(HWND owner, HINSTANCE module);
    HWND Handle() const { return m_hwnd; }
    SetupPages& Pages() { return m_pages; }
    // Shows the window and runs its message loop until EndLoop.
    void RunLoop();
    // The installer leaves its page (to the next, or to its end when `quitting`): a loop of ShowPage ends,
    // and the window goes with the installer.
    void OnInstallerLeavesPage(bool quitting);
    void SetIcons(HICON big, HICON small);
    // The header picture in place of the built-in one; the dialog owns it.
    void SetHeadPicture(HBITMAP picture);

    // ISetupWindow
    bool HasControl(const std::u16string& name) const override;
    void Show(const std::u16string& name, bool visible) override;
    void SetText(const std::u16string& name, const std::u16string& text) override;
    std::u16string Text(const std::u16string& name) const override;
    bool Checked(const std::u16string& name) const override;
    void SetChecked(const std::u16string& name, bool checked) override;
    void SetBar(const std::u16string& name, int percent) override;
    void SetSkin(const std::u16string& name, const std::u16string& skin) override;
    void SetTitle(const std::u16string& title) override;
    void SelectPage(int page) override;
    int Height() const override;
    void SetHeight(int height) override;
    bool AskYesNo(const std::u16string& caption, const std::u16string& text) override;
    std::optional<std::u16string> ChooseFolder(const std::u16string& title) override;
    void EndLoop() override;
    void ExecuteCodeSegment(int position) override;
    void EndInstaller(const std::u16string& program, int exitCode) override;

private:
    struct Item {
        const ControlSpec* spec;
        int id;
        HWND hwnd;  // null for views
        bool shown;
    };

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls(HINSTANCE module);
    void CreateFonts();
    Item* Find(const std::u16string& name);
    const Item* Find(const std::u16string& name) const;
    Item* FindById(int id);
    bool ViewShown(const char16_t* view) const;
    void ApplyVisibility();
    void Paint();
    void DrawFrame(HDC dc, const RECT& client);
    void DrawItem(const DRAWITEMSTRUCT& item);
    void UpdateRegion();

    HWND m_hwnd = nullptr;
    bool m_looping = false;  // while RunLoop runs
    HWND m_mainWindow;
    ExtraParameters* m_extra;
    SystemDisk m_disk;
    SetupPages m_pages;
    SShadowWindow m_shadow;
    std::vector<Item> m_items;
    int m_page = 0;
    bool m_arrowOpen = false;
    HFONT m_font = nullptr, m_boldFont = nullptr, m_largeFont = nullptr;
    HBRUSH m_white = nullptr;
    HBITMAP m_headPicture = nullptr;
    HICON m_icons[2] = {};
};

}  // namespace instrel
