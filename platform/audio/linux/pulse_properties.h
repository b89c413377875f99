#pragma once

// Reading the properties the sound server keeps of a client's stream.
#include <cstdint>
#include <string>

struct pa_proplist;

namespace tev::audio {

// The text under `key`; empty when there is none.
std::string property(const pa_proplist* properties, const char* key);

// The process id under `key`: only a plain positive decimal number is one; else -1.
int32_t pidProperty(const pa_proplist* properties, const char* key);

// The process that plays or records a stream; -1 when unknown. PipeWire takes the id from the
// socket's credentials; a client's own word comes second.
int32_t streamPid(const pa_proplist* properties);

}  // namespace tev::audio
