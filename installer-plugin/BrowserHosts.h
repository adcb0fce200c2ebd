#pragma once
// Which running processes the setup dialog ends when it opens: the browser hosts of the installing
// user's own session, whose program files the installation replaces.
#include <cstdint>
#include <string_view>

#include "installer-plugin/PluginText.h"

namespace instrel {

// `exeName`: a process's executable file name, such as "Tessiv.exe".
inline bool IsOwnBrowserHost(std::u16string_view exeName, std::uint32_t session, std::uint32_t ownSession) {
    return session == ownSession && EqualsIgnoreCase(exeName, u"tessiv.exe");
}

}  // namespace instrel
