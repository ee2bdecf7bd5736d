// Whether the image files a program left in a directory are whole: what a
// full disk, a kill or a failed write must never leave behind under a final
// name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A temporary file of the file layer's atomic writer.
bool isTemporaryFileName(const std::string& name);
// Names of the temporary files in dir.
std::vector<std::string> temporaryFilesIn(const std::filesystem::path& dir);

// Empty when the BMP file holds every byte its header promises and decodes;
// otherwise what is wrong with it, for a failure message.
std::string bmpDefect(const std::filesystem::path& file);
