#pragma once
// The server's contact-panel and main-tab configurations (JSON texts of the general configuration) read
// into the organisation controller's records. Names a text leaves out are filled from the platform
// language's one: 0 zh-CN (from Name), 1 en-US (from NameEn), 2 zh-TW (from NameTw).
#include <functional>

#include "Module/Org/IOrgCtrl.h"

namespace OrgUiConfigReader {

// Called for every item or tab with an icon: (id, icon URL).
using IconFn = std::function<void(const CString& id, const CString& icon)>;

// {"contactItems": {"version", "personalItems": [...], "corpItems": [...]}}. False (config unchanged)
// when the text is not JSON.
bool ParseUiConfig(const CString& text, int platformLang, OrgUiConfig& config, const IconFn& icon);
// {"tabs": {"version", "items": [...]}}; appIds become "<appId>@raroz.<domain>". False (config unchanged)
// when the text is not JSON; a root without "tabs" leaves the config as it was.
bool ParseMainTabs(const CString& text, int platformLang, const CString& domain, MainTabConfig& config,
                   const IconFn& icon);

}  // namespace OrgUiConfigReader
