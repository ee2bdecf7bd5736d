// Device value queries whose failure ends the program: a non-zero status
// goes to the program's own reporter, which never returns.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "kyvra.h"
#include "sdk_error.h"

namespace detail {
inline void checkQuery(int status, StatusReporter report)
{
    if (status == KYVRA_SUCCESS)
        return;
    report(status);
    std::abort(); // a reporter never returns; should one, nothing goes on
}
} // namespace detail

inline int queryDeviceInt(KyvraDevice device, int id, StatusReporter report)
{
    int value = 0;
    detail::checkQuery(kyvraGetDeviceValuei(device, id, &value), report);
    return value;
}

// Exactly N reals, the count the value has.
template <std::size_t N>
void queryDeviceReals(KyvraDevice device, int id, double (&values)[N], StatusReporter report)
{
    detail::checkQuery(kyvraGetDeviceValuerv(device, id, values, static_cast<int>(N)), report);
}
