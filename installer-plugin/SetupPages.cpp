/*
 * Turns clicks, script commands and progress numbers into changes of the setup window, and keeps
 * the values ShowPage hands back to the script. Clicks enter through OnCommand. The install click
 * has CheckInstallPath test the path in the edit field, and an accepted path goes through Accept,
 * which stores the result and then ends the page loop. ShowUnInstallProgressView must run before
 * uninstall progress arrives, because its flag tells SetProgress which bar to move. Reaching 100
 * sets m_complete, which freezes the progress and turns the close click from a cancel into a
 * normal finish.
 */
#include "installer-plugin/SetupPages.h"

#include <algorithm>

#include "installer-plugin/ControlNames.h"
#include "installer-plugin/PluginText.h"
#include "installer-plugin/Texts.h"

namespace instrel {

namespace {
// Heights of the dialog: with the custom-install options open, closed, and the limit between them.
constexpr int kOpenHeight = 540;
constexpr int kClosedHeight = 490;
constexpr int kOpenAbove = 500;
constexpr std::uint64_t kMinFreeMiB = 200;
// The error codes with texts of their own.
constexpr std::uint32_t kPathMissingCode = 3;
constexpr std::uint32_t kDiskSpaceCode = 4;
// The test folder's name when no GUID can be made.
constexpr const char16_t* kFallbackTestName = u"4564645646132";
}  // namespace

void SetupPages::Init() { m_window.SetChecked(names::kShortcut, true); }

void SetupPages::OnCommand(const std::u16string& sender) {
    // Returns before the lookup below, so a script function bound to this name does not run: the
    // click ends the installer.
    if (sender == names::kClose) {
        OnBtnClose();
        return;
    }
    if (sender == names::kBrowse)
        OnBtnBrowse();
    else if (sender == names::kCustomInstall)
        ToggleCustomInstall();
    else if (sender == names::kSetup)
        CheckInstallPath();
    else if (sender == names::kUninstall)
        StopMessageLoop();
    // Runs after the control's own handler, so on an install or uninstall click the loop may
    // already have been told to end. Bound numbers count from 1 and code positions from 0, hence
    // the minus one.
    const auto bound = m_bindings.find(sender);
    if (bound != m_bindings.end()) m_window.ExecuteCodeSegment(bound->second - 1);
}

void SetupPages::ShowInstallView() {
    if (!m_window.HasControl(names::kTabFace)) return;
    m_window.SetTitle(kInstallTitle);
    m_window.SelectPage(0);
}

void SetupPages::ShowUnInstallView() {
    if (!m_window.HasControl(names::kTabFace)) return;
    m_window.SetTitle(kUninstallTitle);
    m_window.SelectPage(1);
}

void SetupPages::ShowInstallProgressView(const std::u16string& program) {
    m_program = program;
    // Folds open custom options first, since their view is separate from the two hidden below and
    // would stay over the progress.
    if (m_window.Height() > kOpenAbove) {
        m_window.SetHeight(kClosedHeight);
        m_window.Show(names::kManualView, false);
    }
    m_window.Show(names::kProtocolView, false);
    m_window.Show(names::kInstallInfo, false);
    m_window.Show(names::kInstallProgress, true);
}

void SetupPages::ShowUnInstallProgressView() {
    m_window.Show(names::kStartView, false);
    m_window.Show(names::kUnloadingView, true);
    m_uninstall = true;
}

// The edit field changes before the disk is asked, so after a failure it shows the new path while
// m_installPath and the product folder keep their old values. An empty path changes nothing.
void SetupPages::SetInstallPath(const std::u16string& path, const std::optional<std::u16string>& folderName) {
    if (path.empty()) return;
    m_window.SetText(names::kPathEdit, path);
    std::uint64_t free = 0;
    std::uint32_t error = 0;
    if (!m_disk.FreeBytes(PathRoot(path), free, error)) {
        ShowError(error);
        return;
    }
    m_window.SetText(names::kFreeSpace, FormatDiskSize(free));
    m_installPath = path;
    if (folderName) m_productFolder = *folderName;
    m_window.Show(names::kErrorMsg, false);
}

void SetupPages::StopMessageLoop() {
    // Takes the close button away while the script works; SetProgress shows it again once an
    // installation reaches 100.
    m_window.Show(names::kClose, false);
    m_window.EndLoop();
}

void SetupPages::SetProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (m_complete) return;
    if (!m_uninstall) {
        // The install bar starts at 5 at the least, so 0 to 4 all look the same; the uninstall
        // side shows the exact number.
        m_window.SetBar(names::kSetupBar, std::max(percent, 5));
        if (percent == 100) {
            // The script still has its own work after the files: the installer ends on the close.
            m_complete = true;
            m_window.SetText(names::kInstallMsg, kInstallDoneText);
            m_window.Show(names::kClose, true);
        }
        return;
    }
    std::u16string text = DecimalText(percent) + u"%";
    m_window.SetText(names::kUnloadSize, text);
    m_window.SetBar(names::kUninstallBar, percent);
    if (percent == 100) {
        m_complete = true;
        m_window.Show(names::kUnloadingView, false);
        m_window.Show(names::kEndView, true);
    }
}

void SetupPages::BindControl(const std::u16string& name, int number) { m_bindings[name] = number; }

// Reads the edit field and not m_installPath, so a path typed by hand is checked too. A failed
// check leaves the loop running for another try.
void SetupPages::CheckInstallPath() {
    const std::u16string path = m_window.Text(names::kPathEdit);
    const std::u16string root = PathRoot(path);
    if (root.empty() || !m_disk.IsFolder(root)) {
        m_window.SetText(names::kErrorMsg, kPathMissingText);
        m_window.Show(names::kErrorMsg, true);
        return;
    }
    std::uint64_t free = 0;
    std::uint32_t error = 0;
    // Whole MiB are compared: 199.9 counts as 199 and is refused, exactly 200 passes. If the free
    // space can't be read, this check is skipped and the folder test decides.
    if (m_disk.FreeBytes(root, free, error) && free / 1024 / 1024 < kMinFreeMiB) {
        m_window.SetText(names::kErrorMsg, kDiskSpaceText);
        m_window.Show(names::kErrorMsg, true);
        return;
    }
    // Writable when a new folder can be made beside the install folder; where its parent is still to be
    // made, beside the nearest one that is there.
    std::u16string parent = path.substr(0, path.rfind(u'\\') + 1);
    // Each round drops the trailing backslash and cuts back to the one before it: "D:\A\B\"
    // becomes "D:\A\". Without the pop, rfind would find the same backslash again and the loop
    // would not end. The length test stops it at the root.
    while (parent.size() > root.size() && !m_disk.IsFolder(parent)) {
        parent.pop_back();
        parent.resize(parent.rfind(u'\\') + 1);
    }
    Guid guid;
    const std::u16string probe = parent + (m_disk.NewGuid(guid) ? GuidText(guid) : std::u16string(kFallbackTestName));
    if (m_disk.CreateFolder(probe)) {
        m_disk.RemoveFolder(probe);
        Accept(path);
        return;
    }
    // Yes takes the default path in place of the typed one; No changes nothing, and the dialog
    // stays open.
    if (m_window.AskYesNo(kQuestionCaption, FillPlaceholder(kSecurityPolicyText, m_defaultPath))) Accept(m_defaultPath);
}

// The checkbox is read before the loop ends, because ShowPage collects these values as soon as the
// loop returns.
void SetupPages::Accept(const std::u16string& path) {
    m_installPath = path;
    m_shortcut = m_window.Checked(names::kShortcut) ? 1 : 0;
    StopMessageLoop();
}

void SetupPages::OnBtnBrowse() {
    std::optional<std::u16string> folder = m_window.ChooseFolder(kChooseFolderTitle);
    if (!folder) return;
    // A drive root comes with its backslash: "D:\" becomes "D:", and with the folder "QRN" the
    // path is "D:\QRN", not "D:\\QRN".
    if (!folder->empty() && folder->back() == u'\\') folder->pop_back();
    SetInstallPath(*folder + u"\\" + m_productFolder, std::nullopt);
}

void SetupPages::ToggleCustomInstall() {
    // The height itself is the open or closed state: 342 or 490 opens to 540, and 540 closes to
    // 490. Any new height must stay on its side of kOpenAbove.
    const bool open = m_window.Height() <= kOpenAbove;
    m_window.SetHeight(open ? kOpenHeight : kClosedHeight);
    m_window.SetSkin(names::kSwitchImage, open ? names::kArrowOpen : names::kArrowClose);
    m_window.Show(names::kManualView, open);
}

void SetupPages::OnBtnClose() {
    if (!m_complete) {
        m_window.EndInstaller({}, kCancelled);
        return;
    }
    // The quotes keep a program path with spaces in one piece; with no program set, nothing is
    // started.
    m_window.EndInstaller(m_program.empty() ? std::u16string() : u"\"" + m_program + u"\"", kFinished);
}

void SetupPages::ShowError(std::uint32_t code) {
    if (code == 0) {
        m_window.Show(names::kErrorMsg, false);
        return;
    }
    m_window.SetText(names::kErrorMsg, code == kPathMissingCode ? kPathMissingText
                                       : code == kDiskSpaceCode ? kDiskSpaceText
                                                                : kUnknownErrorText);
    m_window.Show(names::kErrorMsg, true);
}

}  // namespace instrel
