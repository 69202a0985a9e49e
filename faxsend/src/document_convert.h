// Documents other than ".plr" files and print jobs (PDF, PostScript,
// pictures, text) turned into the pages faxsend sends.
#pragma once

#include "orvalis/doc/document.h"

#include <iosfwd>
#include <string>

namespace faxsend {

// 0: path is not of a type the converter takes (the caller loads it as a
// fax document); 1: its pages were appended to document, a progress line
// per page on out; -1: the conversion failed, one line naming the file and
// the cause on err, the document left without pages.
int convertDocument(const std::string& path, orvalis::FaxDocument& document, std::ostream& out, std::ostream& err);

} // namespace faxsend
