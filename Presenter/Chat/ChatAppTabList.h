#pragma once
// The applications' session-extension entries as the application tabs of a conversation, shared by the
// group and one-to-one parts. User-interface thread only.
#include <vector>

#include "Presenter/Chat/ChatMemberRecords.h"

namespace ChatAppTabList {

// Every entry available on this client, in the applications' order, each with its application's icon now.
std::vector<AppTabItem> ExtensionTabs();
// The entries of one application (none for an id that is no application with entries).
std::vector<AppTabItem> ExtensionTabsOf(const CString& appId);

}  // namespace ChatAppTabList
