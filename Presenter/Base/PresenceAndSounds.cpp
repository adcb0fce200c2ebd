#include "Presenter/Base/PresenceAndSounds.h"

#include "Module/Service/IApp.h"
#include "Module/Service/ISound.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Status/IStatusCtrl.h"
#include "common/Constants.h"

namespace {

const UserPresence* WatchedPresence(const CString& id) {
    IStatusCtrl* status = GetModule<IStatusCtrl>();
    return status ? status->GetStatus(id, true) : nullptr;
}

// The device of the sound playing now. Each sound's device is closed when the next one starts, so the
// short sounds of a busy conversation never pile up open players.
int g_soundDevice = 0;

void PlaySoundFile(const CString& relativePath) {
    ISound* sound = GetModule<ISound>();
    if (!sound) return;
    if (g_soundDevice) sound->Close(g_soundDevice);
    g_soundDevice = sound->Play(GetAppPaths().rootFolder + relativePath, 0);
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
