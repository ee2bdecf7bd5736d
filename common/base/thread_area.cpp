#include "thread_area.h"

#if defined(__i386__)

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace {

unsigned short currentSelector()
{
    unsigned short selector = 0;
    __asm__ volatile("movw %%gs, %0" : "=r"(selector));
    return selector;
}

void loadSelector(unsigned short selector)
{
    __asm__ volatile("movw %0, %%gs" : : "r"(selector) : "memory");
}

// A user program's selector of table entry `entry` (global table, ring 3).
unsigned short selectorOf(unsigned entry)
{
    return static_cast<unsigned short>((entry << 3) | 3);
}

// The spare entry, the same for every thread of the process: the first
// caller asks the system for a free one with its own descriptor; later
// callers write theirs into it by number. -1 when there is none.
int spareEntry(const user_desc& callers)
{
    static int entry = -1;
    static std::once_flag asked;
    std::call_once(asked, [&callers] {
        user_desc first = callers;
        first.entry_number = static_cast<unsigned>(-1);
        if (::syscall(SYS_set_thread_area, &first) == 0)
            entry = static_cast<int>(first.entry_number);
    });
    return entry;
}

} // namespace

CallersThreadAreaKept::CallersThreadAreaKept()
{
    selector_ = currentSelector();
    descriptor_.entry_number = selector_ >> 3; // the table index of the segment
    known_ = selector_ != 0 && (selector_ & 4) == 0 && ::syscall(SYS_get_thread_area, &descriptor_) == 0;
    if (!known_)
        return;
    const int spare = spareEntry(descriptor_);
    if (spare < 0 || static_cast<unsigned>(spare) == descriptor_.entry_number)
        return; // a thread already on the spare entry keeps to it
    user_desc onSpare = descriptor_;
    onSpare.entry_number = static_cast<unsigned>(spare);
    if (::syscall(SYS_set_thread_area, &onSpare) != 0)
        return;
    loadSelector(selectorOf(onSpare.entry_number));
    onSpare_ = true;
}

CallersThreadAreaKept::~CallersThreadAreaKept()
{
    if (!known_)
        return;
    // The caller's own entry first, in case a thread started some other way
    // wrote it; then the caller's segment from it.
    ::syscall(SYS_set_thread_area, &descriptor_);
    if (onSpare_)
        loadSelector(selector_);
}

#else

CallersThreadAreaKept::CallersThreadAreaKept() = default;
CallersThreadAreaKept::~CallersThreadAreaKept() = default;

#endif
