#pragma once
// The texts the setup dialog shows, compiled in (the installer has no language files).

namespace instrel {

inline constexpr const char16_t* kPathMissingText = u"安装路径不存在！";
inline constexpr const char16_t* kDiskSpaceText = u"磁盘空间不足，请更换磁盘再试！";
inline constexpr const char16_t* kUnknownErrorText = u"未知错误";
inline constexpr const char16_t* kChooseFolderTitle = u"请选择安装目录";
inline constexpr const char16_t* kQuestionCaption = u"提示";
// %s: the default install path.
inline constexpr const char16_t* kSecurityPolicyText =
    u"选择的安装路径存在安全策略，建议安装在%s，选择“是”直接在建议路径安装，选择“否”返回重新选择路径";
inline constexpr const char16_t* kInstallTitle = u"安装";
inline constexpr const char16_t* kUninstallTitle = u"卸载";
// The install page's progress label once the installation is complete.
inline constexpr const char16_t* kInstallDoneText = u"安装完成";

}  // namespace instrel
