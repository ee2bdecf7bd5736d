// The stand-in library's statuses. 0 and 6 are fixed by the binary
// interface; the others are this library's own, each with its own text
// (kyvraGetErrorString).
#pragma once

namespace morvex {

enum Status : int {
    kOk = 0,
    kFailed = 1,            // an operation failed for a reason of its own (fault injection uses it too)
    kInvalidArgument = 2,   // a null pointer or a count out of range
    kNotInitialized = 3,    // kyvraInitialize has not been called
    kNoSuchDevice = 4,      // the cid names no device
    kUnknownValue = 5,      // the value id means nothing to this device or module
    kNoData = 6,            // no frame set ready yet; the read may be repeated
    kWrongValueType = 7,    // the value exists but has another type than the accessor's
    kWrongValueCount = 8,   // a real vector asked for with the wrong count
    kNoSuchSensor = 9,      // the sensor index of a value or data type is beyond the rig
    kOutOfMemory = 10,
    kBadRigFile = 11,       // a rig file or recording in MORVEX_SIM_RIGS cannot be used
    kUnknownModule = 12,    // no module of that kind and class name
    kUnknownInterface = 13, // the module has no interface of that id
    kValueOutOfRange = 14,  // a parameter outside its documented range
    kNotConfigured = 15,    // compute before configure
    kBadImage = 16,         // an input record the operation cannot take
    kBadCalibration = 17,   // configure with sizes or calibration it cannot use
    kUnknownDataType = 18,  // a data type id that names no image
    kInvalidHandle = 19,    // a device or module handle this library did not make or already released
    kBadConfiguration = 20, // a MORVEX_SIM_* environment variable cannot be used
    kStatusCount
};

// The text of a status; null for a value that is no status of this library.
const char* statusText(int status);

} // namespace morvex
