// Why a calibration offset is refused, in words for the person who wrote it: each reason names the
// field and the rule it breaks, as in "lens 0's radius R is 0.000, but the radius of an image
// circle must be above 0". These are the rules themselves: hqc::CameraOffset takes a text exactly
// when OffsetTextFault finds nothing, and both blender facades refuse exactly what
// BlenderOffsetFault finds.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "lens/offset/offset_text.h"

namespace hqc {

// Why hqc::CameraOffset refuses the text, with "it" for the text: "it is empty", "its last field,
// the version code, is 99999, which names none of the versions 1, 2 and 3". Nothing for a text that
// it takes.
std::optional<std::string> OffsetTextFault(const std::string& text);

// The same, leaving in `fields` the fields of the text as far as the check split it.
std::optional<std::string> OffsetTextFault(const std::string& text,
                                           tvq::offset_text::Fields& fields);

// Why the blenders, which stitch the two lenses of one camera, refuse the text, as a sentence:
// "the offset is refused: " and its OffsetTextFault, or "the offset does not fit: " and why its
// lenses are no pair the lens tables know. A lens type without a row in those tables has no field
// of view, and every map built from it would sample one point. Nothing for a text they take.
std::optional<std::string> BlenderOffsetFault(const std::string& text);

// Why a picture of `width` x `height` pixels, which stands for `calibrated_width` x
// `calibrated_height` pixels of the offset's picture, is too small to blend: scaled with the
// picture, by the smaller of its two ratios, each image circle must keep a radius of at least a
// pixel. `radii` are those of the offset, in its pixels; `lens` picks one of them, -1 takes all.
// Nothing for a picture that is large enough; a fault too for a calibrated size that is not
// finite and above 0, and for a lens that is not among the radii.
std::optional<std::string> ImageCircleFault(std::span<const float> radii, double calibrated_width,
                                            double calibrated_height, int width, int height,
                                            int lens = -1);

}  // namespace hqc
