// As a source of panorama_compose, which shows no live view.
#include "image_bridge.h"
#include "input_file.h"
#include "preview_server.h"
