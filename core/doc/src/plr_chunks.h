// The chunk helpers that the ".plr" reader (plr_format.cpp) and the document
// save and load (document_file.cpp) share; not part of the module's interface.
#pragma once

#include "orvalis/doc/plr_format.h"

#include <cstdint>
#include <string>

namespace orvalis {

// A path the file functions accept: not empty, at most kMaxPathLength bytes,
// no NUL byte.
bool validPath(const std::string& path);

// Reads the next cadre chunk of a page: 1 record and data size, 0 another
// chunk type (its header consumed), -1 short read, bad magic or a cadre chunk
// too short for the record.
int readCadreChunk(PlrReader& reader, Cadre* cadre, uint32_t* dataSize);

} // namespace orvalis
