// Writes audio as a RIFF/WAVE file, for readers outside the test to check.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

// `format` is the format block of the stream's media type (a WAVEFORMATEX or a
// longer record that starts with one); `data` the stream's bytes. FALSE when the
// file cannot be written.
bool WriteWaveFile(const std::string& path, const std::vector<BYTE>& format,
                   const std::vector<BYTE>& data);

// Writes `bytes` as they are. FALSE when the file cannot be written.
bool WriteRawFile(const std::string& path, const std::vector<BYTE>& bytes);
