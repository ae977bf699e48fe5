#pragma once
// What the fuzz targets share: a scratch file for the readers that take a file name, and
// the quiet set-up of the libraries they drive.

#include <cstddef>
#include <cstdint>
#include <string>

// Writes the bytes to this process's scratch file (one per target name) and returns its
// name; the file is removed when the process ends.
const std::string &WriteScratchFile(const char *name, const std::uint8_t *data, std::size_t size);

// FFmpeg logs every probe at debug level; the fuzzers keep it quiet.
void SilenceLibraries();
