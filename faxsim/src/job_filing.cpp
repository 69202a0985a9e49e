/*
 * Files an accepted job in two stages: the store records it first and gives the id that names its
 * folder, then each recipient's pages are decoded, personalized and written as one TIFF. Without a
 * data folder the work ends after the store. A copy that fails neither undoes the record nor stops
 * the copies after it, and the result is still true.
 */
#include "job_filing.h"

#include <cstdio>

namespace faxsim {

std::string fileSafeNumber(const std::string& number)
{
    std::string out;
    for (const char c : number) {
        if ((c >= '0' && c <= '9') || c == '+') {
            out.push_back(c);
        }
    }
    // "+49 (30) 12" gives "+493012"; a number with neither digits nor "+" gets a fixed word, so
    // this part of the name is never empty.
    return out.empty() ? std::string("number") : out;
}

bool fileJob(Store& store, const std::filesystem::path& dataDir, ReceivedJob& job, std::vector<std::string>* problems)
{
    // The document is named by its comment, else by its fax label.
    const auto option = [&](const char* name) {
        const auto it = job.options.find(name);
        return it == job.options.end() ? std::string() : it->second;
    };
    std::string document = option("COMMENT");
    if (document.empty()) {
        document = option("FLID");
    }
    job.uniqueId = store.addJob(job.user, job.group, job, document);
    if (job.uniqueId.empty()) {
        return false;
    }
    if (dataDir.empty()) {
        return true;
    }
    // Each recipient's copy: the pages with its personalization drawn in.
    const std::filesystem::path folder = dataDir / "received" / job.uniqueId;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The pages with rows; each copy decodes them one at a time.
    std::vector<std::size_t> withRows;
    for (std::size_t p = 0; p < job.pages.size(); ++p) {
        if (job.pages[p].raster.rows > 0) {
            withRows.push_back(p);
        }
    }
    for (std::size_t i = 0; i < job.recipients.size(); ++i) {
        ReceivedRecipient& r = job.recipients[i];
        const auto page = [&](std::size_t index, Raster& out) {
            // index counts only the pages with rows: if pages 0 and 2 have them, index 1 is page
            // 2.
            const ReceivedPage& received = job.pages[withRows[index]];
            if (!decodeReceivedPage(received, out)) {
                return false;
            }
            drawFields(out, received.fields, r.fields);
            return true;
        };
        char name[32];
        // The position keeps the names apart when two recipients share a number: 0001_55.tif and
        // 0002_55.tif.
        std::snprintf(name, sizeof name, "%04zu_", i + 1);
        const std::filesystem::path file = folder / (name + fileSafeNumber(r.number) + ".tif");
        std::string error;
        if (writeFaxTiff(file, withRows.size(), page, &error)) {
            r.tiffPath = file;
            store.setTiffPath(job.uniqueId, i, file.string());
        } else if (problems) {
            problems->push_back("storing the TIFF failed: " + error);
        }
    }
    return true;
}

} // namespace faxsim
