/*
 * Reads the transfer limits and the listen address anew from the application settings at each
 * call. The two numbers go through Bounded, which puts the default in place of a value out of
 * range; the address is passed on unchecked.
 */
#include "Module/File/Component/TransferSettings.h"

#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/Logger.h"
#include "base/StringHelper.h"

namespace TransferSettings {

namespace {

// An integer of the application settings within [1, most]; the default (logged) otherwise.
int Bounded(const char16_t* name, int fallback, int most) {
    IConfig* config = GetModule<IConfig>();
    IniSettings* app = config ? config->GetAppConfig() : nullptr;
    // Without settings the fallback itself is the value, and nothing is logged.
    int value = app ? app->GetInt(name, fallback) : fallback;
    if (value < 1 || value > most) {
        KLOG_WARN("file", u"%s = %d is out of range; %d is used", name, value, fallback);
        value = fallback;
    }
    return value;
}

}  // namespace

int IdleTimeoutSeconds() { return Bounded(kIdleTimeoutName, kDefaultIdleTimeoutSeconds, kMaxIdleTimeoutSeconds); }

// Mebibytes become bytes by the shift: the default 64 gives 67108864.
std::uint64_t MaxPictureBytes() {
    return static_cast<std::uint64_t>(Bounded(kMaxPictureMiBName, kDefaultMaxPictureMiB, kMaxMaxPictureMiB)) << 20;
}

std::string ListenAddress() {
    IConfig* config = GetModule<IConfig>();
    IniSettings* app = config ? config->GetAppConfig() : nullptr;
    return app ? StringHelper::CStringToUtf8(app->GetString(kListenAddressName, CString())) : std::string();
}

}  // namespace TransferSettings
