// Keeps the calling thread's thread-local storage descriptor safe from the
// threads it starts, and from the threads those start in turn, on 32-bit
// x86.
//
// On i386 a thread finds its thread-local storage (errno, thread_local
// variables, its own identity) through a segment whose descriptor the kernel
// keeps per thread. A user-mode emulator such as qemu-i386 keeps one table
// of descriptors for the whole process instead: starting a thread writes the
// new thread's descriptor into the table entry its creator's segment comes
// from, and the next time a thread reloads its segment from that entry (on
// return from a signal handler) it gets the new thread's storage.
// pthread_join then fails with EDEADLK and locks go wrong.
//
// So while this is held, the caller runs on a spare entry holding its own
// descriptor: the threads started meanwhile inherit that entry, and so do
// the threads they start (a server's connection threads, a pool's workers),
// and only it is ever written by them. When this ends, the caller is back on
// its own entry, which none of them touched. On a real kernel, where every
// thread has its own table, this changes nothing that a program could see.
// Nothing at all on other architectures.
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
    user_desc descriptor_{}; // the caller's own, of its own entry
    unsigned short selector_ = 0;
    bool known_ = false;
    bool onSpare_ = false;
#endif
};
