/*
 * Binding to the rig maker's device library, libmorvex.
 *
 * Everything here crosses the library boundary as raw memory, so the record
 * layouts are fixed: libraries built apart from this repository rely on them.
 * The header is plain C so it can be checked on its own, also with -m32.
 */
#ifndef RIG_TOOLS_KYVRA_H
#define RIG_TOOLS_KYVRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles: the programs only pass them back to the library. */
typedef void* KyvraDevice;
typedef void* KyvraModule;

/* Device list, made by kyvraEnumerateDeviceList, released by kyvraFreeDeviceList. */
typedef struct _KyvraDeviceList {
    char** cid;        /* identification text of each device, in list order */
    int32_t cid_count; /* number of devices; 0 when none */
} _KyvraDeviceList;

/*
 * SDK image record. The maker's 32-bit layout is 264 bytes; on a 64-bit
 * build the pointers widen to 8 bytes and every other field keeps its width
 * and order under natural alignment (280 bytes). Bytes marked unused are
 * zero in records that the programs build.
 */
typedef struct _KyvraImage {
    const char* label;      /* records built by the programs point it at "" */
    uint8_t unused_a[20];
    uint64_t time_ns;       /* time stamp in nanoseconds */
    int32_t index;          /* frame-set counter set by the library */
    int32_t reserved_a;     /* 1 in records built by the programs */
    uint8_t unused_b[4];
    int32_t backend;        /* 1: pixels in memory at data, rows step bytes apart */
    int32_t format;         /* 0: one 8-bit channel; 2: three interleaved 8-bit channels */
    int32_t width;          /* pixels per row */
    int32_t height;         /* rows */
    uint8_t unused_c[164];
    int32_t step;           /* bytes from one row to the next; 0 means packed */
    uint8_t unused_d[8];
    uint8_t* data;          /* first byte of row 0 */
    uint8_t unused_e[24];
} _KyvraImage;

#if defined(__cplusplus)
#define KYVRA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KYVRA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
KYVRA_STATIC_ASSERT(sizeof(_KyvraImage) == 264, "32-bit record is 264 bytes");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, time_ns) == 24, "time_ns at 24");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, index) == 32, "index at 32");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, reserved_a) == 36, "reserved_a at 36");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, backend) == 44, "backend at 44");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, format) == 48, "format at 48");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, width) == 52, "width at 52");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, height) == 56, "height at 56");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, step) == 224, "step at 224");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, data) == 236, "data at 236");
KYVRA_STATIC_ASSERT(sizeof(_KyvraDeviceList) == 8, "device list is 8 bytes");
KYVRA_STATIC_ASSERT(offsetof(_KyvraDeviceList, cid_count) == 4, "cid_count at 4");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
KYVRA_STATIC_ASSERT(sizeof(_KyvraImage) == 280, "64-bit record is 280 bytes");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, time_ns) == 32, "time_ns at 32");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, index) == 40, "index at 40");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, reserved_a) == 44, "reserved_a at 44");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, backend) == 52, "backend at 52");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, format) == 56, "format at 56");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, width) == 60, "width at 60");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, height) == 64, "height at 64");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, step) == 232, "step at 232");
KYVRA_STATIC_ASSERT(offsetof(_KyvraImage, data) == 248, "data at 248");
KYVRA_STATIC_ASSERT(sizeof(_KyvraDeviceList) == 16, "device list is 16 bytes");
KYVRA_STATIC_ASSERT(offsetof(_KyvraDeviceList, cid_count) == 8, "cid_count at 8");
#else
#error "unsupported pointer width"
#endif

/* Statuses: 0 is success; 6 from kyvraDeviceReadData means nothing was
 * delivered and the call may be repeated. 10: the library ran out of memory
 * (or of threads) during the call; the programs end as they do when they run
 * out of memory themselves. Every other value is an error whose text
 * kyvraGetErrorString supplies. */
enum {
    KYVRA_SUCCESS = 0,
    KYVRA_NO_DATA = 6,
    KYVRA_OUT_OF_MEMORY = 10
};

/* First argument of kyvraEnumerateDeviceList as every program passes it. */
enum { KYVRA_ENUMERATE_ALL = 2000 };

/* Value ids: device values and module parameters. Per-sensor ids are ten wide. */
enum {
    KYVRA_SENSOR_WIDTH = 5,
    KYVRA_SENSOR_HEIGHT = 6,
    KYVRA_SENSOR_COUNT = 7,
    KYVRA_COLOR = 9,
    KYVRA_VALUE_16 = 16,
    KYVRA_VALUE_17 = 17,
    KYVRA_VALUE_18 = 18,
    KYVRA_VALUE_19 = 19,
    KYVRA_VALUE_20 = 20,
    KYVRA_VALUE_21 = 21,
    KYVRA_VALUE_22 = 22,
    KYVRA_SENSOR_DISTORTION_COEFFS0 = 27,
    KYVRA_SENSOR_INTRINSICS0 = 37,
    KYVRA_SENSOR_ROTATION0 = 47,
    KYVRA_SENSOR_TRANSLATION0 = 57,
    KYVRA_STITCHING_RADIUS = 71,
    KYVRA_STITCHING_ROTATION = 72,
    KYVRA_STITCHING_SCALEWIDTH = 73,
    KYVRA_STITCHING_CROP = 74,
    KYVRA_DEVICE_MODEL = 80,
    KYVRA_DEVICE_STRING_81 = 81
};

/* Most sensors a rig can have: the per-sensor id blocks are ten wide. */
enum { KYVRA_MAX_SENSORS = 10 };

/* Counts of the real vectors. */
enum {
    KYVRA_DISTORTION_COUNT = 5,
    KYVRA_INTRINSICS_COUNT = 9,
    KYVRA_ROTATION_COUNT = 9,
    KYVRA_TRANSLATION_COUNT = 3
};

/* Data types requested from kyvraDeviceReadData. */
enum {
    KYVRA_IMAGE0 = 1,      /* processed image of sensor i: KYVRA_IMAGE0 + i */
    KYVRA_RAW_IMAGE0 = 16  /* raw image of sensor i: KYVRA_RAW_IMAGE0 + i */
};

/* Record layouts of the image bridge. */
enum { KYVRA_BACKEND_MEMORY = 1 };
enum { KYVRA_FORMAT_GRAY8 = 0, KYVRA_FORMAT_RGB24 = 2 };

/* Module kinds. */
enum {
    KYVRA_DEBAYER_FILTER = 3, /* class "dbf" */
    KYVRA_IMAGE_FILTER = 4,   /* class "imf" */
    KYVRA_BLENDER = 6         /* class "cylb" */
};

/* Interface ids of kyvraGetInterface. */
enum {
    KYVRA_PARAMETERS_INTERFACE = 3,
    KYVRA_IMAGE_FILTER_INTERFACE = 6,
    KYVRA_BLEND_INTERFACE = 8
};

/* Operation tables: arrays of operation pointers, each taking the module
 * first and returning a status. The structs below have exactly that layout. */
typedef int (*KyvraGetValueiFn)(KyvraModule module, int id, int* value);
typedef int (*KyvraSetValueiFn)(KyvraModule module, int id, int value);
typedef int (*KyvraFilterImageFn)(KyvraModule module, _KyvraImage* in, _KyvraImage** out);
typedef int (*KyvraConfigureFn)(KyvraModule module, int n, const int* widths, const int* heights,
                                double** D, double** K, double** R, double** T);
typedef int (*KyvraComputeFn)(KyvraModule module, _KyvraImage** images, _KyvraImage** out);

typedef struct KyvraParametersTable {
    KyvraGetValueiFn getValuei; /* entry 0: not used by the programs */
    KyvraSetValueiFn setValuei; /* entry 1 */
} KyvraParametersTable;

typedef struct KyvraImageFilterTable {
    KyvraFilterImageFn filterImage; /* entry 0 */
} KyvraImageFilterTable;

typedef struct KyvraBlendTable {
    KyvraConfigureFn configure; /* entry 0 */
    KyvraComputeFn compute;     /* entry 1 */
} KyvraBlendTable;

/* The seventeen operations. */
int kyvraInitialize(void);
int kyvraShutdown(void);
int kyvraEnumerateDeviceList(int flags, _KyvraDeviceList** list);
int kyvraFreeDeviceList(_KyvraDeviceList* list);
int kyvraOpenDevice(const char* cid, KyvraDevice* device);
int kyvraCloseDevice(KyvraDevice device);
int kyvraGetDeviceValuei(KyvraDevice device, int id, int* value);
int kyvraGetDeviceValuerv(KyvraDevice device, int id, double* values, int count);
int kyvraGetDeviceValues(KyvraDevice device, int id, char** text);
int kyvraDeviceReadData(KyvraDevice device, int count, const int* types, void* reserved,
                        _KyvraImage** images, int flags);
int kyvraFreeImage(_KyvraImage* image);
void* kyvraAlloc(size_t size);
void kyvraFree(void* memory);
int kyvraGetErrorString(int status, char* buffer, int size);
int kyvraConstructModule(int kind, const char* class_name, KyvraModule* module);
int kyvraGetInterface(KyvraModule module, int interface_id, void** table);
int kyvraReleaseModule(KyvraModule module);

#ifdef __cplusplus
}
#endif

#endif /* RIG_TOOLS_KYVRA_H */
