// The audio backend in use: chosen through hostctl, by default ALSA when its default playback
// device opens and the virtual devices otherwise, decided on first use.
#pragma once

#include "AudioDevice.h"

namespace host::audio {

std::shared_ptr<AudioBackend> currentBackend();
// A fresh backend of the kind (HOST_AUDIO_*); returns the kind in use, or -1 for an unknown one.
int selectBackend(int kind);

}  // namespace host::audio
