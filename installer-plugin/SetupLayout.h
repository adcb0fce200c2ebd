#pragma once
// The setup dialog's layout: every control with its page, its view, its place in the client area and
// its text. The Windows dialog creates its controls from it; the screen tests click by it.
#include <cstddef>
#include <string_view>

#include "installer-plugin/ControlNames.h"

namespace instrel {

inline constexpr int kDialogWidth = 442;
inline constexpr int kDialogHeight = 342;
// The frame's inset from the window's edge on each side ("rcRound").
inline constexpr const char16_t* kFrameRound = u"6,6,6,6";
inline constexpr int kTitleBarHeight = 40;
// The header picture: 80 x 80, centred under the title bar.
inline constexpr int kHeadPictureTop = 44;
inline constexpr int kHeadPictureSize = 80;

enum class ControlKind {
    View,  // a group of controls shown and hidden together; no window of its own
    Label,
    ErrorLabel,  // red text
    Link,        // blue text that takes clicks
    Button,      // the page's main action
    CloseButton,
    Edit,
    CheckBox,
    ProgressBar,
    Arrow,  // the custom-install arrow, open or closed
};

struct ControlSpec {
    const char16_t* name;  // empty for controls nothing refers to
    ControlKind kind;
    int page;              // 0 install, 1 uninstall, -1 both
    const char16_t* view;  // the view it belongs to, or empty
    int x, y, width, height;
    const char16_t* text;
    bool visible;      // before any script command
    char align = 'l';  // a text's alignment: 'l', 'c' or 'r'
};

namespace layout {
using K = ControlKind;
namespace n = names;
inline constexpr ControlSpec kControls[] = {
    {n::kClose, K::CloseButton, -1, u"", 394, 6, 42, 34, u"", true},
    // Install page: the input view.
    {n::kInstallInfo, K::View, 0, u"", 0, 0, 0, 0, u"", true},
    {u"", K::Label, 0, u"", 6, 130, 430, 24, u"Kestrix 企业即时通讯", true, 'c'},
    {n::kErrorMsg, K::ErrorLabel, 0, n::kInstallInfo, 6, 160, 430, 20, u"", false, 'c'},
    {n::kSetup, K::Button, 0, n::kInstallInfo, 131, 186, 180, 42, u"立即安装", true},
    {n::kProtocolView, K::View, 0, u"", 0, 0, 0, 0, u"", true},
    {u"", K::Label, 0, n::kProtocolView, 6, 244, 260, 20, u"点击“立即安装”即表示您已同意", true, 'r'},
    {u"lnkProtocol", K::Link, 0, n::kProtocolView, 266, 244, 150, 20, u"《软件许可协议》", true},
    {n::kCustomInstall, K::Link, 0, n::kInstallInfo, 300, 300, 100, 22, u"自定义安装", true, 'r'},
    {n::kSwitchImage, K::Arrow, 0, n::kInstallInfo, 402, 300, 20, 22, u"", true},
    // Install page: the custom options, below the first height.
    {n::kManualView, K::View, 0, u"", 0, 0, 0, 0, u"", false},
    {u"", K::Label, 0, n::kManualView, 30, 352, 200, 20, u"安装位置", true},
    {n::kPathEdit, K::Edit, 0, n::kManualView, 30, 376, 300, 28, u"", true},
    {n::kBrowse, K::Button, 0, n::kManualView, 338, 376, 74, 28, u"浏览", true},
    {u"", K::Label, 0, n::kManualView, 30, 414, 80, 20, u"可用空间：", true},
    {n::kFreeSpace, K::Link, 0, n::kManualView, 110, 414, 200, 20, u"", true},
    {n::kShortcut, K::CheckBox, 0, n::kManualView, 30, 444, 240, 24, u"创建桌面快捷方式", true},
    // Install page: the progress view.
    {n::kInstallProgress, K::View, 0, u"", 0, 0, 0, 0, u"", false},
    {n::kInstallMsg, K::Label, 0, n::kInstallProgress, 6, 170, 430, 22, u"正在安装，请稍候…", true, 'c'},
    {n::kSetupBar, K::ProgressBar, 0, n::kInstallProgress, 40, 206, 362, 12, u"", true},
    // Uninstall page.
    {n::kStartView, K::View, 1, u"", 0, 0, 0, 0, u"", true},
    {u"", K::Label, 1, n::kStartView, 6, 136, 430, 24, u"确定要卸载 Kestrix 吗？", true, 'c'},
    {n::kUninstall, K::Button, 1, n::kStartView, 131, 186, 180, 42, u"卸载", true},
    {n::kUnloadingView, K::View, 1, u"", 0, 0, 0, 0, u"", false},
    {u"", K::Label, 1, n::kUnloadingView, 40, 176, 260, 22, u"正在卸载，请稍候…", true},
    {n::kUnloadSize, K::Link, 1, n::kUnloadingView, 302, 176, 100, 22, u"0%", true, 'r'},
    {n::kUninstallBar, K::ProgressBar, 1, n::kUnloadingView, 40, 206, 362, 12, u"", true},
    {n::kEndView, K::View, 1, u"", 0, 0, 0, 0, u"", false},
    {u"", K::Label, 1, n::kEndView, 6, 136, 430, 24, u"卸载完成，感谢您的使用", true, 'c'},
    {n::kClose, K::Button, 1, n::kEndView, 131, 186, 180, 42, u"完成", true},
};
}  // namespace layout

// Control ids follow the table's order from here; the sample script reaches controls by them.
inline constexpr int kFirstControlId = 1000;
inline int ControlId(const ControlSpec& control) {
    return kFirstControlId + static_cast<int>(&control - layout::kControls);
}

// The first control of that name, or null.
inline const ControlSpec* FindControl(std::u16string_view name) {
    for (const auto& c : layout::kControls)
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace instrel
