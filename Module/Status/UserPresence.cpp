/*
 * Answers whether a person is online, and on which kind of device, from a map of show values by
 * resource. SetResource is the single writer, and its result tells the controller whether a change
 * is worth announcing.
 */
#include "Module/Status/UserPresence.h"

#include "Module/Status/PresenceHelper.h"
#include "common/Utility/VizDefine.h"

bool UserPresence::ValueOf(const CString& resource, int& value) const {
    auto it = m_resources.find(resource);
    if (it == m_resources.end()) return false;
    value = it->second;
    return true;
}

bool UserPresence::IsOnline() const {
    // One online resource is enough: kx at 0 and tn_iOS at 2 count as online.
    for (const auto& [resource, value] : m_resources) {
        if (value != PresenceHelper::kShowOffline) return true;
    }
    return false;
}

bool UserPresence::IsOnlineOnPc() const {
    int value = 0;
    return ValueOf(VizDefine::kResourcePc, value) && value != PresenceHelper::kShowOffline;
}

bool UserPresence::IsOnlineOnMobile() const {
    int value = 0;
    if (ValueOf(VizDefine::kResourceMobile, value) && value != PresenceHelper::kShowOffline) return true;
    return ValueOf(VizDefine::kResourceIos, value) && value != PresenceHelper::kShowOffline;
}

bool UserPresence::IsPcAway() const {
    int value = 0;
    return ValueOf(VizDefine::kResourcePc, value) && value == PresenceHelper::kShowAway;
}

bool UserPresence::SetResource(const CString& resource, int value) {
    auto it = m_resources.find(resource);
    if (it == m_resources.end()) {
        // The limit stops new resources while known ones still update. Offline resources keep
        // their entry and so count towards it.
        if (m_resources.size() >= PresenceHelper::kMaxResources) return false;
        m_resources.emplace(resource, value);
        return true;
    }
    if (it->second == value) return false;
    it->second = value;
    return true;
}
