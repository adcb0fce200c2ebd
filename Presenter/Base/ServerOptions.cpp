/*
 * Reads limits and switches through the configuration modules and opens local files for the user.
 * Number falls back to a built-in default when a property's text is empty, and ToInt narrows the
 * result for the getters that return int. OpenFileOrFolder sorts a path by a fixed sequence of
 * tests and uses ShowFileInFolder for files that must not be started.
 */
#include "Presenter/Base/ServerOptions.h"

#include <limits>

#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "Presenter/Image/ImagePresenter.h"
#include "base/StringHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"

namespace {

CString Property(const CString& key) {
    IConfigCtrl* config = GetModule<IConfigCtrl>();
    return config ? config->GetSystemProperty(key) : CString();
}

// The property's leading number; `fallback` for an empty text.
std::int64_t Number(const CString& key, std::int64_t fallback) {
    const CString text = Property(key);
    return text.IsEmpty() ? fallback : StringHelper::CStringToInt64(text);
}

// Clamps instead of truncating, so a published 5000000000 becomes 2147483647 and not an unrelated
// smaller number.
int ToInt(std::int64_t value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace

namespace CommonCall {

bool IsOnlinePreviewEnabled() {
    IConfigCtrl* config = GetModule<IConfigCtrl>();
    return config && config->GetGeneralConfig(u"onlinePreview.enable") == u"true" &&
           config->GetSystemProperty(u"custom.desktop.onlinePreview") == u"true";
}

int GetOfflineFileExpireTime() { return ToInt(Number(u"client.viz.virtualFS.offline.expireTime", 0)); }

std::int64_t GetImageMaxUploadSize() { return Number(u"plugin.viz.virtualFS.image.maxUploadFileSize", 52428800); }

std::int64_t GetOfflineFileMaxUploadSize() {
    // The default is 1.5 × 1024 × 1024 × 1024. The property is returned as 64 bits without passing
    // through ToInt, so larger limits survive.
    return Number(u"plugin.viz.virtualFS.offline.maxUploadFileSize", 1610612736);
}

int GetSendAbortFileNumber() { return ToInt(Number(u"client.viz.virtualFS.pc.sendAbortFileNumber", 500)); }

int GetCustomFuncOption() {
    IConfig* config = GetModule<IConfig>();
    return config ? config->GetAppConfig()->GetInt(u"Options.CustomFunc", 0) : 0;
}

bool IsFileReadable(const CString& path) {
    return !path.IsEmpty() && !FileHelper::IsDirectory(path) && FileHelper::GetFileSize(path) > 0;
}

unsigned OpenFileOrFolder(const CString& path) {
    if (path.IsEmpty()) return kEmptyPath;
    if (FileHelper::IsDirectory(path))
        return ShellExecuteW(nullptr, u"open", path, nullptr, nullptr, SW_SHOWNORMAL) >= 32 ? kOpened : kNoFileManager;
    if (!PathFileExistsW(path)) return kFileMissing;
    // This test has to stay ahead of the associated program, which would otherwise be handed a
    // file that can run. kOpened then means that the folder was shown.
    if (WouldRunIfOpened(path)) {
        KLOG_WARN("Open", u"shown in its folder, not run:%s", path);
        return ShowFileInFolder(path) == kOpened ? kOpened : kNoFileManager;
    }
    // A picture too large for the viewer falls through to the associated program.
    if (FileHelper::IsImageFile(path) && !ImagePresenter::IsImageTooLarge(path)) {
        ImagePresenter::GetInstance()->OpenImageFile(path);
        return kOpened;
    }
    const int opened = FileHelper::OpenWithAssociatedProgram(path);
    // The three negative results are translated to enum values; any other number is passed on as
    // it is, so 0 arrives as kOpened.
    switch (opened) {
    case -1: return kFileMissing;
    case -2: return kNoProgram;
    case -3: return kProgramFailed;
    default: return static_cast<unsigned>(opened);
    }
}

int ShowFileInFolder(const CString& path) {
    if (path.IsEmpty()) return kEmptyPath;
    return win32::ShowInFileManager(path) < 32 ? kNoFileManager : kOpened;
}

}  // namespace CommonCall
