#include "device_session.h"

#include <cstdlib>

#include "printable_text.h"

DeviceSession::DeviceSession(StatusReporter report) : report_(report)
{
    check(kyvraInitialize());
    initialised_ = true;
    check(kyvraEnumerateDeviceList(KYVRA_ENUMERATE_ALL, &list_));
}

DeviceSession::~DeviceSession()
{
    closeDevice();
    freeDeviceList();
    shutdown();
}

void DeviceSession::check(int status) const
{
    if (status == KYVRA_SUCCESS)
        return;
    report_(status);
    std::abort(); // a reporter never returns; should one, nothing goes on
}

int DeviceSession::deviceCount() const
{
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
    check(kyvraOpenDevice(cid(index), &device_));
    return device_;
}

void DeviceSession::closeDevice()
{
    if (device_ != nullptr)
        kyvraCloseDevice(device_);
    device_ = nullptr;
}

void DeviceSession::freeDeviceList()
{
    if (list_ != nullptr)
        kyvraFreeDeviceList(list_);
    list_ = nullptr;
}

void DeviceSession::shutdown()
{
    if (initialised_)
        kyvraShutdown();
    initialised_ = false;
}
