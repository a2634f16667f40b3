#pragma once
// Decodes the PNG and TIFF files the emulator shows in place of the beam, with
// libpng and libtiff directly: the emulator and every test that links it start
// without the image codec library's long list of libraries behind it.

#include <opencv2/core.hpp>

#include <string>

namespace tavric::camemu {

// Reads a PNG or a TIFF's first image as 8- or 16-bit samples, grey (one channel)
// or colour (three, blue-green-red); alpha is dropped and a palette resolved to
// colour. False with *why set (never an exception) when the file cannot be
// decoded or its samples are of another kind.
bool ReadImageFile(const std::string& path, cv::Mat* image, std::string* why);

}  // namespace tavric::camemu
