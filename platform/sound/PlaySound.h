#pragma once
// Short sounds played without waiting (sndPlaySoundW with SND_ASYNC): one sound channel for the whole
// program, on which each sound stops the one before. The caller never waits for the playback backend
// (GStreamer's preroll takes from milliseconds to seconds under load): the file is opened and started on
// the channel's own thread, and a sound asked for while another one opens replaces it before it plays,
// so the channel holds at most the sound playing and the one opening. A sound's player is released at
// its end. The channel stops and lets go of its player when the program ends.
#include "platform/win32/Win32Types.h"

constexpr UINT SND_ASYNC = 0x0001;

// With SND_ASYNC: the file (UTF-16 path, WAV or MP3) replaces whatever the channel plays, TRUE; a missing
// or unplayable file plays nothing. A null path stops the channel's sound. Without SND_ASYNC nothing is
// played (only asynchronous play is offered): FALSE.
BOOL sndPlaySoundW(const char16_t* path, UINT flags);

namespace sound {

// Stops the channel's sound and returns once the channel has let go of its player and of the backend (an
// open under way ends first). Setting a backend for testing does it before the backend changes.
void StopSoundChannel();
// Returns once the channel has nothing left to do: every sound asked for so far opened and started, or
// found unplayable, or replaced, and a sound that has ended released. For tests.
void WaitForSoundChannel();

}  // namespace sound
