// The start-up that the device programs share: the library initialised, its
// device list enumerated and one device opened by its position in the list.
// Whatever is still held when the session goes is released in the order
// kyvraCloseDevice, kyvraFreeDeviceList, kyvraShutdown, so a program that
// leaves early (an index out of range, no device, a file it cannot create)
// leaves nothing behind, and one that ends normally lets the session go or
// calls release() where its end must come after the release. A failed
// start-up call goes to the program's reporter (sdk_error.h), which aborts
// and releases nothing.
#pragma once

#include <string>

#include "kyvra.h"
#include "device/sdk_error.h"

class DeviceSession {
public:
    // kyvraInitialize, then kyvraEnumerateDeviceList for every device; a
    // non-zero status goes to the program's reporter.
    DeviceSession();
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    int deviceCount() const;
    // The cid at a position of the list; readable until the list is freed.
    const char* cid(int index) const;
    // The same cid for a line of text: the device's text escaped so that
    // it cannot act on a terminal (printable_text.h); "(none)" when the
    // library gave no text at all.
    std::string shownCid(int index) const;
    // True when index names a device of the list (0 <= index < count).
    bool hasDevice(int index) const;

    // kyvraOpenDevice with the cid at index, which hasDevice must accept.
    KyvraDevice openDevice(int index);

    // kyvraCloseDevice, kyvraFreeDeviceList, kyvraShutdown, those still due,
    // for a program that says its last line after the release. Each call is
    // made at most once; the destructor makes those still due.
    void release();

private:
    bool initialised_ = false;
    _KyvraDeviceList* list_ = nullptr;
    KyvraDevice device_ = nullptr;
};
