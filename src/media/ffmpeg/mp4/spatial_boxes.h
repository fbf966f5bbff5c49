// The boxes by which players recognise panoramic video and ambisonic sound.
#pragma once

#include <string>

#include "media/ffmpeg/mp4/box_tree.h"

namespace tvq::mp4 {

// The Spherical Video V1 'uuid' box of a track. Its XML text is cut at 1023 characters.
BoxTree SphericalVideoBox(const std::string& projection, const std::string& stereo_mode);

// The 'SA3D' box of an audio sample entry: periphonic ambisonics of the highest order that fits
// the channels, in ACN order with SN3D normalisation. A negative count counts as none.
BoxTree SpatialAudioBox(int channels);

}  // namespace tvq::mp4
