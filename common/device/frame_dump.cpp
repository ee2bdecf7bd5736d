#include "device/frame_dump.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "device/device_session.h"
#include "kyvra.h"
#include "base/messages.h"
#include "base/result_output.h"
#include "device/sdk_error.h"

namespace {

// kyvraAlloc for count elements. A count the library cannot serve has no
// status to report, so it is named on its own line before the abort.
void* allocateTable(int count, size_t elementSize)
{
    if (count < 0)
        reportLibraryProblemLine("invalid sensor count " + std::to_string(count));
    const size_t bytes = elementSize * static_cast<size_t>(count);
    void* table = kyvraAlloc(bytes);
    if (table == nullptr && count != 0)
        reportLibraryProblemLine("kyvraAlloc failed for " + std::to_string(bytes) + " bytes");
    return table;
}

// A table from kyvraAlloc, released with kyvraFree.
struct LibraryFree {
    void operator()(void* memory) const { kyvraFree(memory); }
};
template <typename Element>
using LibraryTable = std::unique_ptr<Element[], LibraryFree>;

// Exit status of a usage error.
constexpr int kUsageStatus = 2;

} // namespace

const char kFrameDumpExitStatus[] =
    "  0  ten frame sets read and printed\n"
    "  1  DEVICE_INDEX is negative or no rig has it (no rig found)\n"
    "  2  a usage error: an option it does not have (-q, --bogus) or a second\n"
    "     argument; one line names it, and no rig is opened\n"
    "  3  standard output cannot be written (closed, or its reader has gone):\n"
    "     the reading stops, the rig is released and \"Cannot write to\n"
    "     standard output: <reason>\" goes to standard error\n"
    "  5  out of memory, or a thread could not be started: \"Out of memory\n"
    "     while ...\" or \"Cannot start a thread while ...\"\n"
    "A failed libmorvex call prints \"Kyvra API Error: \" and its status and\n"
    "aborts the program.\n";

int dumpFrames(int argc, char** argv, const ProgramHelp& help, int firstDataType)
{
    const ProgramStart start = startProgram(argc, argv, help, deviceIndexArguments(kUsageStatus));
    if (start.exitStatus)
        return *start.exitStatus;
    const int deviceIndex = deviceIndexOf(start.line);

    // "Kyvra API Error: <status>", after the lines already printed.
    setLibraryFailurePolicy({LibraryFailureForm::StatusOnly, true, nullptr});
    DeviceSession session;
    // Each line is flushed as it is printed: a reader that has gone is found
    // at the next line, and the dump stops there, releasing what it holds in
    // the order of its normal end (the session releases the rest).
    bool writing = printResultLine("%i devices found", session.deviceCount());
    for (int i = 0; writing && i < session.deviceCount(); ++i)
        writing = printResultLine("device[%i]: cid = %s", i, session.shownCid(i).c_str());
    if (!writing) {
        reportResultOutputFailure();
        return kExitOutputFailed;
    }

    if (!session.hasDevice(deviceIndex)) {
        printMessage("device index " + std::to_string(deviceIndex) + " out of range");
        return 1;
    }

    KyvraDevice device = session.openDevice(deviceIndex);

    // A failed query leaves no count to read with: it ends the program like
    // every other failed call, before any read.
    int sensorCount = 0;
    checkLibraryCall(kyvraGetDeviceValuei(device, KYVRA_SENSOR_COUNT, &sensorCount));

    // Held so that a failure that unwinds (the library out of memory) frees
    // them too; the normal end frees them explicitly, in this order.
    LibraryTable<int> types(static_cast<int*>(allocateTable(sensorCount, sizeof(int))));
    // The image array holds record pointers: sized by the pointer width.
    LibraryTable<_KyvraImage*> images(
        static_cast<_KyvraImage**>(allocateTable(sensorCount, sizeof(_KyvraImage*))));
    for (int k = 0; k < sensorCount; ++k)
        types[k] = firstDataType + k;

    for (int r = 0; writing && r < 10; ++r) {
        checkLibraryCall(kyvraDeviceReadData(device, sensorCount, types.get(), nullptr, images.get(), 1));
        for (int k = 0; k < sensorCount; ++k) {
            const _KyvraImage* image = images[k];
            // After a line that could not be written the rest of the frame
            // set is only released.
            if (writing)
                writing = printResultLine(
                    "read image %i.%i: time_ns = %llu, index = %i, format = %i, width = %i, height = %i", r, k,
                    static_cast<unsigned long long>(image->time_ns), image->index, image->format, image->width,
                    image->height);
            kyvraFreeImage(images[k]);
        }
    }

    images.reset();
    types.reset();
    session.release();
    if (!writing) {
        reportResultOutputFailure();
        return kExitOutputFailed;
    }
    return 0;
}
