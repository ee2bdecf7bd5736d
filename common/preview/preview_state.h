// The figures of /state as JSON: the capture's, the preview's own and the
// number of viewers. Unknown figures are null, never NaN.
#pragma once

#include <string>

#include "preview/preview_exchange.h"

// sensorCount: the rig's, or -1 while unknown.
std::string previewStateJson(const PreviewExchange& exchange, int sensorCount);
