// plrtool: the command-line face of the document core for users and scripts.
//
//   plrtool info FILE                 pages and objects as JSON
//   plrtool render FILE PAGE OUT.png  the page raster as a 1-bit PNG
//   plrtool import CAPTURE OUT.plr    printer output to a ".plr" document
//   plrtool encode FILE PAGE OUT      the page's T.4 coded rows as sent
//   plrtool encode FILE OUT           every page's coded rows in order, in one file
//
// FILE is a ".plr" document or printer output (recognised by its first
// bytes). From a ".plr", render and encode read the one page they need
// (encode FILE OUT one page after another), so their memory does not grow
// with the document. Objects are listed but not drawn: their tools are plug-ins that
// plrtool does not load.
#pragma once

#include "orvalis/doc/document.h"

#include <ostream>
#include <string>
#include <vector>

namespace orvalis {

// Exit codes of plrtool.
enum PlrToolExit : int {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2
};

// Runs one plrtool command (args without the program name). Results go to
// out, errors to err as "plrtool: FILE: problem". Returns a PlrToolExit.
[[nodiscard]] int runPlrTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Writes page as a 1-bit grayscale PNG (1 = white) with its resolution in
// the pHYs chunk. false when the file cannot be written.
[[nodiscard]] bool writePagePng(const FaxPage& page, const std::string& path);

} // namespace orvalis
