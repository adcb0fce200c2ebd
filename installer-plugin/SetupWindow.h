#pragma once
// What the setup dialog's logic (SetupPages) asks of its window. Controls and views are named
// (ControlNames.h); a name the window does not have is ignored by every call.
#include <optional>
#include <string>

namespace instrel {

class ISetupWindow {
public:
    virtual ~ISetupWindow() = default;

    virtual bool HasControl(const std::u16string& name) const = 0;
    virtual void Show(const std::u16string& name, bool visible) = 0;
    virtual void SetText(const std::u16string& name, const std::u16string& text) = 0;
    virtual std::u16string Text(const std::u16string& name) const = 0;
    virtual bool Checked(const std::u16string& name) const = 0;
    virtual void SetChecked(const std::u16string& name, bool checked) = 0;
    // A progress bar's position, 0 to 100.
    virtual void SetBar(const std::u16string& name, int percent) = 0;
    virtual void SetSkin(const std::u16string& name, const std::u16string& skin) = 0;
    virtual void SetTitle(const std::u16string& title) = 0;
    // 0: the install page, 1: the uninstall page.
    virtual void SelectPage(int page) = 0;
    // The window's height; a new one keeps its left, top and width.
    virtual int Height() const = 0;
    virtual void SetHeight(int height) = 0;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::u16string& caption, const std::u16string& text) = 0;
    // The folder the user chose, or none.
    virtual std::optional<std::u16string> ChooseFolder(const std::u16string& title) = 0;
    // Ends the message loop that ShowPage runs.
    virtual void EndLoop() = 0;
    // Runs the script's code at `position` (a function's number - 1).
    virtual void ExecuteCodeSegment(int position) = 0;
    // Ends the installer, finished or cancelled by `exitCode`, through the installer's own end (its
    // script's end callbacks, its clean-up), first starting `program` as the desktop user when it is not
    // empty.
    virtual void EndInstaller(const std::u16string& program, int exitCode) = 0;
};

}  // namespace instrel
