#pragma once
// The names of the setup dialog's controls and views: the script binds its functions to them, and the
// dialog's handlers are chosen by them.

namespace instrel::names {

inline constexpr const char16_t* kTabFace = u"TabFace";
// Install page.
inline constexpr const char16_t* kInstallInfo = u"installInfo";
inline constexpr const char16_t* kInstallProgress = u"installProgress";
inline constexpr const char16_t* kClose = u"btnClose";
inline constexpr const char16_t* kErrorMsg = u"lblErrorMsg";
inline constexpr const char16_t* kSetup = u"btnSetup";
inline constexpr const char16_t* kSetupBar = u"progSetup";
inline constexpr const char16_t* kInstallMsg = u"installMsg";
inline constexpr const char16_t* kManualView = u"wndManualView";
inline constexpr const char16_t* kProtocolView = u"wndProtocolView";
inline constexpr const char16_t* kShortcut = u"chkShortcut";
inline constexpr const char16_t* kFreeSpace = u"lnkFreeSpaceSize";
inline constexpr const char16_t* kSwitchImage = u"imgSwitch";
inline constexpr const char16_t* kPathEdit = u"edtPath";
inline constexpr const char16_t* kBrowse = u"btnBrowse";
inline constexpr const char16_t* kCustomInstall = u"lnkCustomInstall";
// Uninstall page.
inline constexpr const char16_t* kUninstallBar = u"progUnstall";
inline constexpr const char16_t* kStartView = u"wndStartView";
inline constexpr const char16_t* kUnloadingView = u"wndUnloadingView";
inline constexpr const char16_t* kEndView = u"wndEndView";
inline constexpr const char16_t* kUnloadSize = u"lnkUnloadSize";
inline constexpr const char16_t* kUninstall = u"btnUnstall";

// Skins of the custom-install arrow.
inline constexpr const char16_t* kArrowOpen = u"sf_arrow_open";
inline constexpr const char16_t* kArrowClose = u"sf_arrow_close";

}  // namespace instrel::names
