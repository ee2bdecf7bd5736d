// As a source of the preview, which uses base alone: the recording layer
// is beside it.
#include "preview/preview_exchange.h"
#include "recording/ordered_output.h"
