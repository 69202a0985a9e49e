// Filing an accepted job: the store's record (the account charged) and each
// recipient's copy as a multi-page TIFF with its personalization drawn in.
#pragma once

#include "internal.h"

#include <filesystem>
#include <string>
#include <vector>

namespace faxsim {

// Stores job under its account and sets job.uniqueId; with a data folder,
// writes DIR/received/UNIQUEID/NNNN_NUMBER.tif per recipient and records each
// path. false when the store refused the job (nothing written). A copy that
// cannot be written is left out and described in *problems.
bool fileJob(Store& store, const std::filesystem::path& dataDir, ReceivedJob& job, std::vector<std::string>* problems);

// The part of a number that may stand in a file name (digits and "+").
std::string fileSafeNumber(const std::string& number);

} // namespace faxsim
