// As a source of panorama_compose, which reads no recording.
#include "image_bridge.h"
#include "input_file.h"
#include "index_pattern.h"
