#pragma once

// Reading the properties the sound server keeps of a client's stream.
#include <cstdint>

struct pa_proplist;

namespace tev::audio {

// The process id under `key`: only a plain positive decimal number is one; else -1.
int32_t pidProperty(const pa_proplist* properties, const char* key);

}  // namespace tev::audio
