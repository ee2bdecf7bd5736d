// A libmorvex with the same binary interface that misbehaves in ways the
// stand-in never does, put in front of it with LD_LIBRARY_PATH. It answers
// success but leaves results empty, or filters a colour image into one
// channel, as chosen by OFFLINE_MISBEHAVIOUR:
//
//   null-module        kyvraConstructModule gives no handle
//   null-table         kyvraGetInterface gives no operation table
//   null-filter-out    filterImage gives no image
//   null-compute-out   compute gives no image
//   one-channel        the image filter always delivers one channel
//   no-memory          kyvraAlloc gives nothing
//   hostile-text       kyvraConstructModule fails with status 9, and the
//                      error text holds terminal escapes, a line end that
//                      forges a line, DEL, bytes that are not UTF-8 and a
//                      right-to-left override (kHostileErrorText)
//
// Anything else: a working pass-through library (filters copy, the blender
// puts its inputs side by side), so tests can tell the misbehaviour apart.
//
// OFFLINE_FAIL_CALL=<call>[@n] makes the n-th call (the first without @n) of
// one module call fail with status kFailedCallStatus: kyvraInitialize,
// kyvraConstructModule, kyvraGetInterface, setValuei, configure, filterImage,
// compute or kyvraFreeImage. OFFLINE_ERROR_TEXT_LOG=<file> gets one line per
// kyvraGetErrorString call: "status=<s> size=<n> zeroed=<1|0>", zeroed when
// every byte of the buffer was 0 when it came in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kyvra.h"

namespace {

std::string misbehaviour()
{
    const char* mode = std::getenv("OFFLINE_MISBEHAVIOUR");
    return mode == nullptr ? std::string() : std::string(mode);
}

constexpr int kHostileStatus = 9;
constexpr int kFailedCallStatus = 21;

// Whether this call of `call` is the one OFFLINE_FAIL_CALL names.
bool failsNow(const char* call)
{
    static std::mutex mutex;
    static std::map<std::string, int> calls;
    std::lock_guard<std::mutex> lock(mutex);
    const int count = ++calls[call];
    const char* rule = std::getenv("OFFLINE_FAIL_CALL");
    if (rule == nullptr)
        return false;
    const std::string text = rule;
    const size_t at = text.find('@');
    const int which = at == std::string::npos ? 1 : std::atoi(text.c_str() + at + 1);
    return text.substr(0, at) == call && count == which;
}
const char kHostileErrorText[] = "\x1b]0;owned\x07\x1b[2J\nKyvra API Error: forged\x7f \xff\xc2\x9b \xe2\x80\xae" "txt";

struct FakeModule {
    int kind;
    int configuredCount = 0;
};

_KyvraImage* newImage(int width, int height, int format)
{
    auto* image = static_cast<_KyvraImage*>(std::calloc(1, sizeof(_KyvraImage)));
    const int channels = format == KYVRA_FORMAT_RGB24 ? 3 : 1;
    image->label = "";
    image->backend = KYVRA_BACKEND_MEMORY;
    image->format = format;
    image->width = width;
    image->height = height;
    image->step = width * channels;
    image->data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(width) * height * channels, 1));
    return image;
}

int setValuei(KyvraModule, int, int)
{
    return failsNow("setValuei") ? kFailedCallStatus : KYVRA_SUCCESS;
}

int filterImage(KyvraModule module, _KyvraImage* in, _KyvraImage** out)
{
    if (failsNow("filterImage"))
        return kFailedCallStatus;
    if (misbehaviour() == "null-filter-out")
        return KYVRA_SUCCESS;
    const int kind = static_cast<FakeModule*>(module)->kind;
    int format = kind == KYVRA_DEBAYER_FILTER ? KYVRA_FORMAT_RGB24 : in->format;
    if (kind == KYVRA_IMAGE_FILTER && misbehaviour() == "one-channel")
        format = KYVRA_FORMAT_GRAY8;
    *out = newImage(in->width, in->height, format);
    return KYVRA_SUCCESS;
}

int configure(KyvraModule module, int n, const int*, const int*, double**, double**, double**, double**)
{
    if (failsNow("configure"))
        return kFailedCallStatus;
    static_cast<FakeModule*>(module)->configuredCount = n;
    return KYVRA_SUCCESS;
}

int compute(KyvraModule module, _KyvraImage** images, _KyvraImage** out)
{
    if (failsNow("compute"))
        return kFailedCallStatus;
    if (misbehaviour() == "null-compute-out")
        return KYVRA_SUCCESS;
    const int n = static_cast<FakeModule*>(module)->configuredCount;
    *out = newImage(images[0]->width * n, images[0]->height, images[0]->format);
    return KYVRA_SUCCESS;
}

KyvraParametersTable parametersTable = {nullptr, setValuei};
KyvraImageFilterTable imageFilterTable = {filterImage};
KyvraBlendTable blendTable = {configure, compute};

} // namespace

extern "C" {

int kyvraInitialize(void) { return failsNow("kyvraInitialize") ? kFailedCallStatus : KYVRA_SUCCESS; }
int kyvraShutdown(void) { return KYVRA_SUCCESS; }
int kyvraEnumerateDeviceList(int, _KyvraDeviceList**) { return 1; }
int kyvraFreeDeviceList(_KyvraDeviceList*) { return 1; }
int kyvraOpenDevice(const char*, KyvraDevice*) { return 1; }
int kyvraCloseDevice(KyvraDevice) { return 1; }
int kyvraGetDeviceValuei(KyvraDevice, int, int*) { return 1; }
int kyvraGetDeviceValuerv(KyvraDevice, int, double*, int) { return 1; }
int kyvraGetDeviceValues(KyvraDevice, int, char**) { return 1; }
int kyvraDeviceReadData(KyvraDevice, int, const int*, void*, _KyvraImage**, int) { return 1; }

int kyvraFreeImage(_KyvraImage* image)
{
    if (failsNow("kyvraFreeImage"))
        return kFailedCallStatus;
    if (image != nullptr)
        std::free(image->data);
    std::free(image);
    return KYVRA_SUCCESS;
}

void* kyvraAlloc(size_t size)
{
    return misbehaviour() == "no-memory" ? nullptr : std::malloc(size);
}

void kyvraFree(void* memory) { std::free(memory); }

int kyvraGetErrorString(int status, char* buffer, int size)
{
    if (const char* log = std::getenv("OFFLINE_ERROR_TEXT_LOG")) {
        bool zeroed = true;
        for (int i = 0; i < size; ++i)
            zeroed = zeroed && buffer[i] == '\0';
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "status=%d size=%d zeroed=%d\n", status, size, zeroed ? 1 : 0);
            std::fclose(file);
        }
    }
    const char* text = status == 0 ? "fine" : "fake failure";
    if (status == kHostileStatus && misbehaviour() == "hostile-text")
        text = kHostileErrorText;
    std::strncpy(buffer, text, static_cast<size_t>(size) - 1);
    return KYVRA_SUCCESS;
}

int kyvraConstructModule(int kind, const char*, KyvraModule* module)
{
    if (failsNow("kyvraConstructModule"))
        return kFailedCallStatus;
    if (misbehaviour() == "hostile-text") {
        *module = nullptr;
        return kHostileStatus;
    }
    *module = misbehaviour() == "null-module" ? nullptr : new FakeModule{kind};
    return KYVRA_SUCCESS;
}

int kyvraGetInterface(KyvraModule, int interfaceId, void** table)
{
    if (failsNow("kyvraGetInterface"))
        return kFailedCallStatus;
    if (misbehaviour() == "null-table") {
        *table = nullptr;
        return KYVRA_SUCCESS;
    }
    switch (interfaceId) {
    case KYVRA_PARAMETERS_INTERFACE:
        *table = &parametersTable;
        return KYVRA_SUCCESS;
    case KYVRA_IMAGE_FILTER_INTERFACE:
        *table = &imageFilterTable;
        return KYVRA_SUCCESS;
    case KYVRA_BLEND_INTERFACE:
        *table = &blendTable;
        return KYVRA_SUCCESS;
    default:
        return 1;
    }
}

int kyvraReleaseModule(KyvraModule module)
{
    delete static_cast<FakeModule*>(module);
    return KYVRA_SUCCESS;
}

} // extern "C"
