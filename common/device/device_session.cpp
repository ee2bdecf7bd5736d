/*
 * Holds the library, its device list and one opened device, acquired in that order; release goes
 * through them backwards, and the three members record what is still due.
 */
#include "device/device_session.h"

#include "base/printable_text.h"

DeviceSession::DeviceSession()
{
    checkLibraryCall(kyvraInitialize());
    initialised_ = true;
    checkLibraryCall(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list_));
}

DeviceSession::~DeviceSession()
{
    release();
}

int DeviceSession::deviceCount() const
{
    // No list counts as 0 devices, so hasDevice then refuses every index.
    return list_ != nullptr ? list_->cid_count : 0;
}

const char* DeviceSession::cid(int index) const
{
    return list_->cid[index];
}

std::string DeviceSession::shownCid(int index) const
{
    const char* text = cid(index);
    return text != nullptr ? printable(text) : "(none)";
}

bool DeviceSession::hasDevice(int index) const
{
    return index >= 0 && index < deviceCount();
}

KyvraDevice DeviceSession::openDevice(int index)
{
    checkLibraryCall(kyvraOpenDevice(cid(index), &device_));
    return device_;
}

void DeviceSession::release()
{
    if (device_ != nullptr)
        kyvraCloseDevice(device_);
    // Cleared once closed, so that the destructor's call after an explicit release finds no device
    // to close again.
    device_ = nullptr;
    if (list_ != nullptr)
        kyvraFreeDeviceList(list_);
    list_ = nullptr;
    if (initialised_)
        kyvraShutdown();
    initialised_ = false;
}
