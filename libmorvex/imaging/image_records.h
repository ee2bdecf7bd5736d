// Library-made image records: one allocation holds the record and its
// pixels, registered so that kyvraFreeImage accepts it exactly once.
#pragma once

#include <opencv2/core/mat.hpp>

#include "kyvra.h"

namespace morvex {

// A new record of width x height pixels, format 0 (one channel) or 2 (three
// channels), backend 1, packed rows, label "", reserved_a 1, pixels
// uninitialised. Null when memory runs out. The record is handed out
// (registered for kyvraFreeImage); until the caller hands it over to the
// program it keeps it in a ReleaseOnFailure.
_KyvraImage* newLibraryImage(int width, int height, int format);

// Maps `count` blocks for records of width x height pixels of `format` ahead
// of need, so that the first reads of a device with a frame rate do not
// spend their time mapping fresh memory. Within the cache's bound; nothing
// when memory is short.
void reserveLibraryImages(int width, int height, int format, int count);

// A matrix view over a record's pixels (CV_8UC1 for format 0, CV_8UC3 for
// format 2; a step of 0 means packed rows). Empty for any other layout or
// for a record without pixels.
cv::Mat viewOfRecord(const _KyvraImage& image);

} // namespace morvex
