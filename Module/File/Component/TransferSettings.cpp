#include "Module/File/Component/TransferSettings.h"

#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "base/StringHelper.h"

namespace TransferSettings {

int IdleTimeoutSeconds() {
    IConfig* config = GetModule<IConfig>();
    IniSettings* app = config ? config->GetAppConfig() : nullptr;
    int seconds = app ? app->GetInt(kIdleTimeoutName, kDefaultIdleTimeoutSeconds) : kDefaultIdleTimeoutSeconds;
    if (seconds < 1 || seconds > kMaxIdleTimeoutSeconds) {
        KLOG_WARN("file", u"%s = %d is out of range; %d s is used", kIdleTimeoutName, seconds,
                  kDefaultIdleTimeoutSeconds);
        seconds = kDefaultIdleTimeoutSeconds;
    }
    return seconds;
}

std::string ListenAddress() {
    IConfig* config = GetModule<IConfig>();
    IniSettings* app = config ? config->GetAppConfig() : nullptr;
    return app ? StringHelper::CStringToUtf8(app->GetString(kListenAddressName, CString())) : std::string();
}

}  // namespace TransferSettings
