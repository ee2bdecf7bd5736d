// sensor_dump and frame_dump: list the rigs, open one, read ten frame sets
// from all of its sensors and print the header fields of every image.
// Built twice: FRAME_DUMP_TYPE_BASE is the data type of sensor 0
// (KYVRA_RAW_IMAGE0 for sensor_dump, KYVRA_IMAGE0 for frame_dump).
#include <cstdio>
#include <cstdlib>

#include "kyvra.h"
#include "sdk_error.h"

#ifndef FRAME_DUMP_TYPE_BASE
#error "FRAME_DUMP_TYPE_BASE must name the data type of sensor 0"
#endif

namespace {

// Prints "Kyvra API Error: <status>" and aborts. Standard output is flushed
// first so the lines printed before the failure are not lost with the abort.
[[noreturn]] void reportError(int status)
{
    std::fflush(stdout);
    reportSdkStatus(status);
}

// kyvraAlloc for count elements. A count the library cannot serve has no
// status to report, so it is named on its own line before the abort.
void* allocateTable(int count, size_t elementSize)
{
    if (count < 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "invalid sensor count %i\n", count);
        std::abort();
    }
    void* table = kyvraAlloc(elementSize * static_cast<size_t>(count));
    if (table == nullptr && count != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "kyvraAlloc failed for %zu bytes\n", elementSize * static_cast<size_t>(count));
        std::abort();
    }
    return table;
}

} // namespace

int main(int argc, char** argv)
{
    const int deviceIndex = argc > 1 ? std::atoi(argv[1]) : 0;

    int status = kyvraInitialize();
    if (status != KYVRA_SUCCESS)
        reportError(status);

    _KyvraDeviceList* list = nullptr;
    status = kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list);
    if (status != KYVRA_SUCCESS)
        reportError(status);

    std::printf("%i devices found\n", list->cid_count);
    for (int i = 0; i < list->cid_count; ++i)
        std::printf("device[%i]: cid = %s\n", i, list->cid[i]);

    if (deviceIndex < 0 || deviceIndex >= list->cid_count) {
        std::fflush(stdout);
        std::fprintf(stderr, "device index %i out of range\n", deviceIndex);
        return 1;
    }

    KyvraDevice device = nullptr;
    status = kyvraOpenDevice(list->cid[deviceIndex], &device);
    if (status != KYVRA_SUCCESS)
        reportError(status);

    // Not examined: a failed query leaves whatever the library stored.
    int sensorCount = 0;
    kyvraGetDeviceValuei(device, KYVRA_SENSOR_COUNT, &sensorCount);

    int* types = static_cast<int*>(allocateTable(sensorCount, sizeof(int)));
    // The image array holds record pointers: sized by the pointer width.
    _KyvraImage** images = static_cast<_KyvraImage**>(allocateTable(sensorCount, sizeof(_KyvraImage*)));
    for (int k = 0; k < sensorCount; ++k)
        types[k] = FRAME_DUMP_TYPE_BASE + k;

    for (int r = 0; r < 10; ++r) {
        status = kyvraDeviceReadData(device, sensorCount, types, nullptr, images, 1);
        if (status != KYVRA_SUCCESS)
            reportError(status);
        for (int k = 0; k < sensorCount; ++k) {
            const _KyvraImage* image = images[k];
            std::printf("read image %i.%i: time_ns = %llu, index = %i, format = %i, width = %i, height = %i\n", r,
                        k, static_cast<unsigned long long>(image->time_ns), image->index, image->format,
                        image->width, image->height);
            kyvraFreeImage(images[k]);
        }
    }

    kyvraFree(images);
    kyvraFree(types);
    kyvraCloseDevice(device);
    kyvraFreeDeviceList(list);
    kyvraShutdown();
    return 0;
}
