/*
 * Answers which show text a user's resource has, without adding entries to the map.
 */
#include "Module/Service/Proto_/SubscribeRecords.h"

#include "common/Constants.h"

CString SubscribedPresence::GetShowText(const CString& resource) const {
    auto it = resources.find(resource);
    return it == resources.end() ? PresenceShow::kUnavailable : it->second.show;
}
