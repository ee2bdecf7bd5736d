// Everything the library hands out (devices, modules, image records, device
// lists, texts, allocations) is registered here with a short name for the
// trace (D1, M1, I1, L1, S1, A1). Taking something back checks that it was
// handed out, is still out and comes back through the right operation;
// anything else is a fault of the program, reported on one line starting
// "libmorvex: " before the process aborts.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace morvex {

// ownership.cpp names each kind in this order.
enum class Owned { Device, Module, Image, DeviceList, Text, Allocation };

// Frees what was handed out; called once, when it comes back.
using DestroyFn = void (*)(void*);

// The DestroyFn of everything allocated with malloc.
void destroyWithFree(void* block);

// Registers `object`; returns its trace name.
std::string handOut(Owned kind, void* object, DestroyFn destroy);

// True when `object` is out now and of that kind.
bool isOut(const void* object, Owned kind);

// The trace name of `object`: its registered name, "null", or "X" for a
// pointer the library did not hand out (such as a program-built record).
std::string traceName(const void* object);

// Takes `object` back through `operation`, which accepts the kinds in
// `accepted`, and destroys it. Aborts (after one "libmorvex: " line on
// standard error and in the trace) when the object is unknown, was already
// taken back, or belongs to another release operation. Returns its name.
std::string takeBack(const void* object, std::initializer_list<Owned> accepted, const char* operation);

// For the library's own tests: the n-th hand-out from now on this thread
// (1: the next) throws std::bad_alloc before it registers anything, as a
// full memory would there. 0 switches it off.
void throwAtHandOut(int n);

// Destroys something the library handed out itself during a call that then
// failed, so the program never saw it.
void discard(const void* object);

// Something the library is making for a caller, from its allocation until
// it is handed over: if the call fails or throws before that, the guard
// releases it (taking it out of the register if it was already handed
// out there, destroying it with `destroy` if not), so the caller never
// sees it and nothing is left behind.
class ReleaseOnFailure {
public:
    ReleaseOnFailure() = default;
    ReleaseOnFailure(void* object, DestroyFn destroy) noexcept : object_(object), destroy_(destroy) {}
    ~ReleaseOnFailure() { release(); }
    ReleaseOnFailure(ReleaseOnFailure&& other) noexcept;
    ReleaseOnFailure& operator=(ReleaseOnFailure&& other) noexcept;
    ReleaseOnFailure(const ReleaseOnFailure&) = delete;
    ReleaseOnFailure& operator=(const ReleaseOnFailure&) = delete;

    template <typename T = void>
    T* get() const noexcept { return static_cast<T*>(object_); }

    // The caller owns it from now on.
    template <typename T = void>
    T* handOver() noexcept
    {
        void* object = object_;
        object_ = nullptr;
        return static_cast<T*>(object);
    }

private:
    void release() noexcept;

    void* object_ = nullptr;
    DestroyFn destroy_ = nullptr;
};

// "unreleased <what> <name>" for everything still out, in hand-out order.
std::vector<std::string> unreleasedLines();

// True when something was handed out or taken back since the last call of
// unreleasedLines.
bool changedSinceListing();

// Prints "libmorvex: <message>" on standard error and in the trace, then aborts.
[[noreturn]] void abortWithMessage(const std::string& message);

} // namespace morvex
