// Memory for the programs and the texts of statuses.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/api_context.h"
#include "api/boundary.h"
#include "runtime/ownership.h"
#include "runtime/status.h"

using namespace morvex;

// The program sees a failure only as a null pointer, as there is no status to return. The status
// itself goes to finish().
static void* allocate(size_t size)
{
    ApiCall call("kyvraAlloc");
    // Converted here because arg() takes numbers as long long, which would show a size above its
    // range as negative.
    call.arg("size", std::to_string(size));
    if (auto injected = call.injected()) {
        // A fired rule yields null whatever its status, so a rule asking for kOk is reported as
        // out of memory instead of as a success without memory.
        call.finish(*injected == kOk ? kOutOfMemory : *injected, "memory=null");
        return nullptr;
    }
    // Every call gets its own block, also for 0 bytes, so the pointer can
    // be told apart from every other one and released once.
    ReleaseOnFailure memory(std::malloc(std::max<size_t>(size, 1)), destroyWithFree);
    if (memory.get() == nullptr) {
        call.finish(kOutOfMemory, "memory=null");
        return nullptr;
    }
    const std::string results = "memory=" + handOut(Owned::Allocation, memory.get(), destroyWithFree);
    call.finish(kOk, results);
    return memory.handOver();
}

// Takes back blocks from kyvraAlloc and also the texts from kyvraGetDeviceValues, which are handed
// out as Owned::Text.
static void freeMemory(void* memory)
{
    ApiCall call("kyvraFree");
    call.handle("memory", memory);
    // A fired rule returns before takeBack, so the block stays handed out.
    if (auto injected = call.injected()) {
        call.finish(*injected);
        return;
    }
    // Like free(3): nothing to do for null.
    if (memory != nullptr)
        takeBack(memory, {Owned::Allocation, Owned::Text}, "kyvraFree");
    call.finish(kOk);
}

static int getErrorString(int status, char* buffer, int size)
{
    ApiCall call("kyvraGetErrorString");
    call.arg("status", status).arg("size", size);
    if (auto injected = call.injected())
        return call.finish(*injected);
    if (buffer == nullptr || size <= 0)
        return call.finish(kInvalidArgument, std::string(), "the buffer is null or its size is not positive");
    const char* known = statusText(status);
    std::string text = known != nullptr ? known : "unknown status " + std::to_string(status);
    const LastError& last = lastError();
    // The reason is added only if the status asked for is the one this thread last failed with;
    // for another status it would describe the wrong failure.
    if (status != kOk && status == last.status && !last.detail.empty())
        text += ": " + last.detail;
    // One byte is kept for the terminator, and the check above rules out a size of 0 or less. With
    // size 8 and a text of 20 characters, 7 are copied and the terminator goes to buffer[7]; with
    // size 1 the result is an empty string.
    const size_t room = static_cast<size_t>(size) - 1;
    const size_t length = std::min(room, text.size());
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return call.finish(kOk, call.tracing() ? "text=\"" + text.substr(0, length) + "\"" : std::string());
}

// The exported operations, each through the boundary.
extern "C" void* kyvraAlloc(size_t size)
{
    return atBoundary("kyvraAlloc", [&] { return allocate(size); });
}

extern "C" void kyvraFree(void* memory)
{
    return atBoundary("kyvraFree", [&] { return freeMemory(memory); });
}

extern "C" int kyvraGetErrorString(int status, char* buffer, int size)
{
    return atBoundary("kyvraGetErrorString", [&] { return getErrorString(status, buffer, size); });
}
