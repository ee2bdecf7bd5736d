// Keeps the calling thread's thread-local storage descriptor across the
// start of a new thread, on 32-bit x86.
//
// On i386 a thread finds its thread-local storage (errno, thread_local
// variables, its own identity) through a segment whose descriptor the kernel
// keeps per thread. A user-mode emulator such as qemu-i386 keeps one table
// of descriptors for the whole process instead: starting a thread writes the
// new thread's descriptor into it, and the next time the program's thread
// reloads the segment (on return from a signal handler) it gets the new
// thread's storage. pthread_join then fails with EDEADLK and locks go wrong.
// Writing the caller's own descriptor back after the start undoes that; on a
// real kernel it is a no-op. Nothing at all on other architectures.
#pragma once

#if defined(__i386__)
#include <asm/ldt.h>
#endif

class CallersThreadAreaKept {
public:
    CallersThreadAreaKept();
    ~CallersThreadAreaKept();
    CallersThreadAreaKept(const CallersThreadAreaKept&) = delete;
    CallersThreadAreaKept& operator=(const CallersThreadAreaKept&) = delete;

private:
#if defined(__i386__)
    user_desc descriptor_{};
    bool known_ = false;
#endif
};
