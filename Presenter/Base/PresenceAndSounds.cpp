#include "Presenter/Base/PresenceAndSounds.h"

#include "Module/Service/IApp.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Status/IStatusCtrl.h"
#include "common/Constants.h"
#include "platform/sound/PlaySound.h"

namespace {

const UserPresence* WatchedPresence(const CString& id) {
    IStatusCtrl* status = GetModule<IStatusCtrl>();
    return status ? status->GetStatus(id, true) : nullptr;
}

// On the program's one sound channel: the call returns at once, each sound stops the one before, so the
// short sounds of a busy conversation never pile up open players.
void PlaySoundFile(const CString& relativePath) {
    sndPlaySoundW((GetAppPaths().rootFolder + relativePath).GetString(), SND_ASYNC);
}

}  // namespace

namespace CommonCall {

int GetUserPresence(const CString& id) {
    const UserPresence* presence = WatchedPresence(id);
    if (!presence) return kPresenceOffline;
    if (presence->IsOnlineOnMobile()) return kPresenceOnMobile;
    if (presence->IsPcAway()) return kPresencePcAway;
    if (presence->IsOnlineOnPc()) return kPresenceOnPc;
    return kPresenceOffline;
}

int GetListPresence(const CString& id) {
    switch (GetUserPresence(id)) {
    case kPresenceOnMobile: return 4;
    case kPresenceOnPc: return 2;
    case kPresencePcAway: return 3;
    default: return 1;
    }
}

bool IsUserPcAway(const CString& id) {
    const UserPresence* presence = WatchedPresence(id);
    return presence && presence->IsPcAway();
}

void RequestUserPresence(const CString& id) {
    if (IStatusCtrl* status = GetModule<IStatusCtrl>()) status->SubscribeUsersNow({id});
}

void PlayMessageSound() { PlaySoundFile(SoundFile::kMessage); }
void PlayKeySound() { PlaySoundFile(SoundFile::kKey); }

}  // namespace CommonCall
