// A thread's own storage after a signal handler returns, once threads of
// the program's have started threads of their own (as the preview's server
// starts its connections' threads): under an emulator that keeps one table
// of segment descriptors for the whole process, the handler's return used
// to give the thread the storage of the newest thread started.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "stop_request.h"

namespace {

thread_local int threadsOwnValue = 0;
volatile sig_atomic_t handled = 0;

// pthread_self is declared constant: called directly, the compiler may keep
// its first answer. Through a volatile pointer it asks the thread's segment
// every time.
pthread_t (*volatile const threadSelf)() = pthread_self;

// The address of the calling thread's threadsOwnValue, looked up afresh.
__attribute__((noinline)) int* ownValueAddress()
{
    int* volatile address = &threadsOwnValue;
    return address;
}

void noteSignal(int)
{
    handled = 1;
}

TEST(ThreadAreaTest, AThreadKeepsItsStorageAcrossASignalAfterItsThreadsStartedTheirOwn)
{
    threadsOwnValue = 1234;
    const pthread_t self = threadSelf();

    std::atomic<int> innerRan{0};
    std::atomic<bool> allStarted{false};
    std::vector<std::thread> outer;
    for (int i = 0; i < 2; ++i) {
        outer.push_back(threadWithoutStopSignals([&innerRan, &allStarted] {
            threadsOwnValue = -1;
            // Once this thread's own start is over for its starter.
            while (!allStarted)
                std::this_thread::yield();
            // Started the plain way, as a library starts its own threads.
            std::thread inner([&innerRan] {
                threadsOwnValue = -2;
                ++innerRan;
            });
            inner.join();
        }));
    }
    allStarted = true;
    for (std::thread& thread : outer)
        thread.join();
    ASSERT_EQ(innerRan.load(), 2);

    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    handled = 0;
    ASSERT_EQ(raise(SIGUSR1), 0);
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_EQ(handled, 1);

    EXPECT_TRUE(pthread_equal(threadSelf(), self));
    EXPECT_EQ(*ownValueAddress(), 1234);
    // Joining needs the thread's own identity: with another thread's it
    // fails as a deadlock with itself.
    std::thread after([] { threadsOwnValue = 7; });
    after.join();
    EXPECT_EQ(*ownValueAddress(), 1234);
}

} // namespace
