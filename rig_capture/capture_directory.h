// The working directory as the place of one capture at a time, of one
// recording only, and the leftovers of an earlier capture that was killed
// there.
#pragma once

#include <string>

#include "files/directory_access.h"

// Held by a capture for its whole run: a second capture in the same
// directory finds it taken, and a reader (rig_info) tests it with
// DirectoryLock::heldInDirectory() to know that a capture is writing there,
// without taking it.
using CaptureDirectoryLock = DirectoryLock;

// Removes the temporary files of device_info and of raw frame files
// ("Frame-N-RAW_IMAGEk.bmp") that a killed capture left in the working
// directory. Only called while the lock is held, so none of them belongs to
// a capture still running. Other files are left alone.
void removeStalePartialFrameFiles();

// The first file of a recording in the working directory: device_info,
// timestamps.csv, checksums.xxh128 or a frame image file of any kind (a link or FIFO under
// such a name counts too, a directory does not), in found; found is empty when
// there is none. False with errno telling why when the directory cannot be
// listed.
bool findRecordingFile(std::string& found);
