/*
 * Keeps one process-wide register of the objects handed out, keyed by address and guarded by a
 * single mutex. handOut adds an entry with its name and destroy function; takeBack checks the
 * entry, moves it to a bounded memory of released pointers and then destroys the object. discard
 * and ReleaseOnFailure use unregister instead, which removes and destroys without remembering the
 * release. Destroy functions run after the entry is gone and the lock is dropped. The listing of
 * what is still out reads the same register and resets its change mark.
 */
#include "runtime/ownership.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "runtime/shown_text.h"
#include "runtime/trace.h"

namespace morvex {

namespace {

struct Entry {
    Owned kind;
    std::string name;
    DestroyFn destroy;
    unsigned long long sequence;
};

struct Released {
    Owned kind;
    std::string name;
    unsigned long long sequence; // of the release, to match releasedOrder
};

// Remembered released pointers, to tell "released twice" from "unknown".
// Bounded: a capture runs for days and allocators reuse addresses anyway.
constexpr size_t kReleasedMemory = 65536;

// `sequence` numbers hand-outs and releases alike, while `counters` has one slot for each kind in
// Owned and only supplies the numbers in names. Adding a kind means growing `counters` and the
// table in namesOf together.
struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, Entry> out;
    std::unordered_map<const void*, Released> released;
    std::deque<std::pair<const void*, unsigned long long>> releasedOrder;
    unsigned long long counters[6] = {};
    unsigned long long sequence = 0;
    bool changed = false;
};

Registry& registry()
{
    static Registry* instance = new Registry; // never destroyed: the exit listing needs it
    return *instance;
}

// How each kind is named in the trace and in abort messages.
struct KindNames {
    char letter;           // trace names: D1, M1, ...
    const char* what;      // "unreleased <what> <name>"
    const char* described; // for the abort message
    const char* releaser;  // the operation that releases it
};

const KindNames& namesOf(Owned kind)
{
    // In the order of Owned.
    static const KindNames kNames[] = {
        {'D', "device", "a device", "kyvraCloseDevice"},
        {'M', "module", "a module", "kyvraReleaseModule"},
        {'I', "image", "a library-made image record", "kyvraFreeImage"},
        {'L', "device-list", "a device list", "kyvraFreeDeviceList"},
        {'S', "text", "a text from kyvraGetDeviceValues", "kyvraFree"},
        {'A', "allocation", "memory from kyvraAlloc", "kyvraFree"},
    };
    return kNames[static_cast<int>(kind)];
}

std::string pointerText(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

} // namespace

void destroyWithFree(void* block)
{
    std::free(block);
}

void abortWithMessage(const std::string& message)
{
    // The trace gets its line first, and standard error is flushed before std::abort, which need
    // not flush streams.
    traceLine("abort " + message);
    std::fprintf(stderr, "libmorvex: %s\n", shownText(message).c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {
// Counted per thread, so hand-outs on other threads neither use up the count nor throw.
thread_local int handOutsUntilThrow = 0;
}

void throwAtHandOut(int n)
{
    handOutsUntilThrow = n;
}

std::string handOut(Owned kind, void* object, DestroyFn destroy)
{
    // With n = 2 the first hand-out lowers the count to 1 and goes on; the second reaches 0 and
    // throws, after which the count stays off.
    if (handOutsUntilThrow > 0 && --handOutsUntilThrow == 0)
        throw std::bad_alloc();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Counters only go up, so a name is not reused within the process: the third image is I3 even
    // when I1 and I2 are long released.
    const std::string name = namesOf(kind).letter + std::to_string(++r.counters[static_cast<int>(kind)]);
    r.out[object] = Entry{kind, name, destroy, ++r.sequence};
    // The allocator may return an address released earlier; it is live again, so its old release
    // record must go.
    r.released.erase(object);
    r.changed = true;
    return name;
}

bool isOut(const void* object, Owned kind)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.out.find(object);
    return it != r.out.end() && it->second.kind == kind;
}

std::string traceName(const void* object)
{
    if (object == nullptr)
        return "null";
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.out.find(object);
    return it == r.out.end() ? "X" : it->second.name;
}

std::string takeBack(const void* object, std::initializer_list<Owned> accepted, const char* operation)
{
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    const auto it = r.out.find(object);
    if (it == r.out.end()) {
        const auto gone = r.released.find(object);
        std::string message;
        if (gone != r.released.end())
            message = std::string(operation) + "(" + gone->second.name + "): released twice";
        else
            message = std::string(operation) + "(" + pointerText(object) + "): pointer not handed out by libmorvex";
        // Unlocked before aborting, so the reporting runs without the register's mutex held.
        lock.unlock();
        abortWithMessage(message);
    }
    // A copy, because the erase below destroys the map's entry while its name and destroy function
    // are still needed.
    const Entry entry = it->second;
    if (std::find(accepted.begin(), accepted.end(), entry.kind) == accepted.end()) {
        lock.unlock();
        abortWithMessage(std::string(operation) + "(" + entry.name + "): wrong operation, " + entry.name + " is " +
                         namesOf(entry.kind).described + ", released with " + namesOf(entry.kind).releaser);
    }
    // The entry goes before the object is destroyed. Once the memory is free, another thread may
    // be handed the same address, and a later erase would remove that new entry.
    r.out.erase(it);
    const unsigned long long releaseSequence = ++r.sequence;
    r.released[object] = Released{entry.kind, entry.name, releaseSequence};
    r.releasedOrder.emplace_back(object, releaseSequence);
    if (r.releasedOrder.size() > kReleasedMemory) {
        const auto oldest = r.releasedOrder.front();
        r.releasedOrder.pop_front();
        // Forget it only if it was not handed out and released again since.
        const auto stale = r.released.find(oldest.first);
        // Example: an address released at sequence 5, handed out at 6 and released again at 7 is
        // queued twice. Dropping the pair with 5 finds 7 in the record and keeps it; only the pair
        // with 7 removes it.
        if (stale != r.released.end() && stale->second.sequence == oldest.second)
            r.released.erase(stale);
    }
    r.changed = true;
    lock.unlock();
    // Runs unlocked: the mutex is not recursive, so a destroy function that used the register
    // would otherwise deadlock.
    entry.destroy(const_cast<void*>(object));
    return entry.name;
}

namespace {

// Takes `object` out of the register and destroys it; false when it is
// not registered.
bool unregister(const void* object) noexcept
{
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    const auto it = r.out.find(object);
    if (it == r.out.end())
        return false;
    const DestroyFn destroy = it->second.destroy;
    r.out.erase(it);
    r.changed = true;
    lock.unlock();
    destroy(const_cast<void*>(object));
    return true;
}

} // namespace

void discard(const void* object)
{
    // The result is ignored, so an object that is not registered is left alone, not reported as in
    // takeBack.
    unregister(object);
}

ReleaseOnFailure::ReleaseOnFailure(ReleaseOnFailure&& other) noexcept
    : object_(other.object_), destroy_(other.destroy_)
{
    // The source is emptied so that only one of the two guards releases the object.
    other.object_ = nullptr;
}

ReleaseOnFailure& ReleaseOnFailure::operator=(ReleaseOnFailure&& other) noexcept
{
    // Without this test, assigning a guard to itself would release the object it is meant to keep.
    if (this != &other) {
        release();
        object_ = other.object_;
        destroy_ = other.destroy_;
        other.object_ = nullptr;
    }
    return *this;
}

void ReleaseOnFailure::release() noexcept
{
    if (object_ == nullptr)
        return;
    // A registered object is destroyed by the function given to handOut. The guard's own
    // `destroy_` serves only when registration never happened, for example because handOut threw,
    // so the object is destroyed once either way.
    if (!unregister(object_) && destroy_ != nullptr)
        destroy_(object_);
    object_ = nullptr;
}

std::vector<std::string> unreleasedLines()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<const Entry*> entries;
    for (const auto& item : r.out)
        entries.push_back(&item.second);
    // The map has no useful order, so the sequence numbers restore that of the hand-outs. The
    // pointers into the map stay valid because the lock is held to the end.
    std::sort(entries.begin(), entries.end(),
              [](const Entry* a, const Entry* b) { return a->sequence < b->sequence; });
    std::vector<std::string> lines;
    for (const Entry* e : entries)
        lines.push_back(std::string("unreleased ") + namesOf(e->kind).what + " " + e->name);
    r.changed = false;
    return lines;
}

bool changedSinceListing()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.changed;
}

} // namespace morvex
