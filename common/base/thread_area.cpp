/*
 * On i386 the constructor reads the calling thread's storage descriptor through the gs selector
 * and the destructor writes it back; elsewhere both do nothing.
 */
#include "thread_area.h"

#if defined(__i386__)

#include <sys/syscall.h>
#include <unistd.h>

CallersThreadAreaKept::CallersThreadAreaKept()
{
    unsigned short selector = 0;
    __asm__("movw %%gs, %0" : "=r"(selector));
    // The low three bits are flags, so selector 0x33 gives entry 6.
    descriptor_.entry_number = selector >> 3; // the table index of the segment
    known_ = selector != 0 && ::syscall(SYS_get_thread_area, &descriptor_) == 0;
}

CallersThreadAreaKept::~CallersThreadAreaKept()
{
    if (known_)
        ::syscall(SYS_set_thread_area, &descriptor_);
}

#else

CallersThreadAreaKept::CallersThreadAreaKept() = default;
CallersThreadAreaKept::~CallersThreadAreaKept() = default;

#endif
