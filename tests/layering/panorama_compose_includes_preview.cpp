// As a source of panorama_compose, which shows no live view.
#include "image_bridge/image_bridge.h"
#include "files/input_file.h"
#include "preview/preview_server.h"
