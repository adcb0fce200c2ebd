#pragma once
// A user's presence reduced to one code, and the two sounds of the client. User-interface thread.
#include "base/CString.h"

namespace CommonCall {

// Presence codes.
constexpr int kPresenceOffline = 0;
constexpr int kPresenceOnPc = 1;
constexpr int kPresenceOnMobile = 2;
constexpr int kPresencePcAway = 4;

// From the user's presence record (a user not yet watched gets subscribed): online on a mobile device
// first, then away on the desktop, then online on the desktop, else offline (no record too).
int GetUserPresence(const CString& id);
// The code list items show: 4 on a mobile device, 2 online, 3 away, 1 otherwise.
int GetListPresence(const CString& id);
// The desktop resource of the same record is away.
bool IsUserPcAway(const CString& id);
// Subscribes to the user's presence at once.
void RequestUserPresence(const CString& id);

// "res/voice/msg.wav" and "res/voice/key.wav" of the installation, played without waiting; a sound
// stops the one of these two still playing (as one sound channel); a missing file plays nothing.
void PlayMessageSound();
void PlayKeySound();

}  // namespace CommonCall
