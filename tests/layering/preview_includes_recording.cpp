// As a source of the preview, which uses base alone: the recording layer
// is beside it.
#include "preview_exchange.h"
#include "ordered_output.h"
