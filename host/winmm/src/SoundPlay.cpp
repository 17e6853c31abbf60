// sndPlaySoundA. This host plays no named or in-memory sounds, so no sound is ever playing
// through it: stopping (no sound) always succeeds, anything else fails.
#include <host/mmsystem.h>

extern "C" BOOL sndPlaySoundA(LPCSTR pszSound, UINT fuSound) {
    return pszSound ? FALSE : TRUE;
}
