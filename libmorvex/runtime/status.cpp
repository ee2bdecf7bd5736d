/*
 * Turns a status number into its fixed text by indexing a table of string literals whose order
 * must follow the enum's numbering.
 */
#include "runtime/status.h"

namespace morvex {

namespace {

// One text per status, in status order.
const char* const kStatusTexts[kStatusCount] = {
    "success",
    "the operation failed",
    "invalid argument (a null pointer or a count out of range)",
    "the library is not initialised (call kyvraInitialize first)",
    "no device with this cid",
    "unknown value id",
    "no frame set ready yet; the read may be repeated",
    "the value has another type than this accessor reads",
    "wrong number of values for this value id",
    "no such sensor on this rig",
    "out of memory",
    "bad rig file or recording in MORVEX_SIM_RIGS",
    "no module of this kind and class name",
    "the module has no interface of this id",
    "value out of range",
    "the module is not configured",
    "the image record cannot be used by this operation",
    "the sizes or calibration cannot be used",
    "unknown data type",
    "invalid handle (not made by this library, or already released)",
    "bad MORVEX_SIM_* configuration",
};

} // namespace

// The result points to static storage, so a caller must not free it. The table is sized by
// kStatusCount, so a status added to the enum without a text here still compiles and yields null.
const char* statusText(int status)
{
    // kStatusCount is a count and not a status, so it is rejected too.
    if (status < 0 || status >= kStatusCount)
        return nullptr;
    return kStatusTexts[status];
}

} // namespace morvex
