// Runs a piece of work for every position of a range on several threads of
// the program's own (started without the stop signals), each taking the
// next position not yet taken. What a thread throws (out of memory) is
// thrown again on the calling thread once every thread has ended.
#pragma once

#include <cstddef>
#include <functional>

void parallelFor(size_t count, size_t threads, const std::function<void(size_t position)>& work);
