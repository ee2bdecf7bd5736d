// Inputs for panorama_compose made by the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Five developed-looking colour inputs of 752 x 480 in dir: input1.bmp ..
// input5.bmp; returns their names.
std::vector<std::string> writeComposeInputs(const std::filesystem::path& dir);
