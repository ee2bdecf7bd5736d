// The files of a recording: the rig description "device_info" and the frame
// image files, all addressed by bare names in the working directory.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "kyvra.h"

constexpr const char* kDeviceInfoFileName = "device_info";

// "Frame-" N "-RAW_IMAGE" k ".bmp": the raw frame file of sensor k in frame
// set N. N is padded with zeros to at least six digits; k is not padded.
std::string rawFrameFileName(int64_t frameNumber, int sensor);
// "Frame-" N "-IMAGE" k ".bmp": the developed image of sensor k.
std::string developedImageFileName(int64_t frameNumber, int sensor);
// "Frame-" N "-STITCHED_IMAGE0.bmp": the stitched panorama of frame set N.
std::string stitchedImageFileName(int64_t frameNumber);

// Which frame image file a name looks like, by the patterns above (N of six
// digits or more, k of one or more): names a capture or rig_develop may be
// about to write or may have written, padded or not.
enum class FrameFileKind { NotAFrameFile, Raw, Developed, Stitched };
FrameFileKind frameFileKindOf(const std::string& name);
// The frame file a name is, with its frame number and sensor index, only
// when the name is exactly the one the functions above make for them: N
// from 1 with six digits or more and no zero in front of more than six, k
// without zeros in front. Any other name (Frame-0000010-..., ...IMAGE00.bmp,
// Frame-000000-..., a number beyond 64 bits) is NotAFrameFile: no frame
// file of the recording. Whether k is a sensor of the rig is the caller's.
struct FrameFileName {
    FrameFileKind kind = FrameFileKind::NotAFrameFile;
    int64_t frameNumber = 0;
    int sensor = 0;
};
FrameFileName parseFrameFileName(const std::string& name);

// What a capture writes under a temporary name before it gets its final
// name: device_info and the raw frame files. `head` is the final name, or
// the start of it that a temporary name keeps.
bool isCaptureOutputName(const std::string& head);

// Writes device_info from the open device: header line, parameter line,
// empty line, then one calibration block per sensor, made whole in memory
// and written through the atomic writer. Returns false (after "failed to
// open device_info file") when the file cannot be created or written whole,
// and then nothing is left under the name; a failed device query goes to
// the program's reporter (reportLibraryFailure) and never returns.
// `written`, when given, gets the header as written (the sensors' count
// and size, for the caller's planning); `writtenText`, when given, the
// whole text as written, so that the caller can read the rig's values back
// exactly as the recording holds them.
struct DeviceInfoHeader;
bool saveDeviceInfo(KyvraDevice device, DeviceInfoHeader* written = nullptr, std::string* writtenText = nullptr);

// The two strings and fifteen integers that open device_info, in file order.
struct DeviceInfoHeader {
    std::string model;
    std::string secondId;
    int color = 0;
    int sensorCount = 0;
    int sensorWidth = 0;
    int sensorHeight = 0;
    int value16 = 0;
    int value17 = 0;
    int value18 = 0;
    int value19 = 0;
    int value20 = 0;
    int value21 = 0;
    int value22 = 0;
    int stitchingRadius = 0;
    int stitchingRotation = 0;
    int stitchingScaleWidth = 0;
    int stitchingCrop = 0;
    // False when the file ended or broke off before the last integer.
    bool complete = true;
    // Tokens read as their values: 17 when complete. Where reading stopped.
    int tokensRead = 0;
    // The token at which reading broke off because it is not a value of its
    // type ("nan" for an integer, a number too large for 32 bits); empty when
    // the file simply ended.
    std::string unreadableToken;
};

// The fifteen integers of the parameter line, in file order, with the
// device value each one holds. Values 20 to 22 exist on colour rigs only.
struct ParameterField {
    int valueId;
    int DeviceInfoHeader::*member;
};
extern const ParameterField kParameterLine[15];

// Per-sensor calibration as read from device_info: four zero-filled stores
// (D count x 5, K count x 9, R count x 9, T count x 3), tables of pointers
// to each sensor's rows, and the width and height tables.
struct SensorCalibrationStores {
    std::vector<double> distortion, intrinsics, rotation, translation;
    std::vector<double*> distortionRows, intrinsicsRows, rotationRows, translationRows;
    std::vector<int> widths, heights;
    // False when the file ended or broke off before the last real.
    bool complete = true;
    // Reals read as their values, 26 per sensor block in the order D, K, R, T.
    int realsRead = 0;
    // As in DeviceInfoHeader: the token that is not a real, empty when the
    // file ended (or the stream had already broken off before the blocks).
    std::string unreadableToken;
};

// Whitespace-separated tokens; line boundaries mean nothing. Once a token
// cannot be read, it and every value after it stay zero (strings empty).
void readDeviceInfoHeader(std::istream& in, DeviceInfoHeader& header);
// Reads count blocks of 5, 9, 9 and 3 reals (D, K, R, T). count must be
// from 0 to KYVRA_MAX_SENSORS; callers check it first.
void readSensorCalibration(std::istream& in, int count, int width, int height, SensorCalibrationStores& stores);
