/*
 * Supplies the pages when the file is of a type the converter takes. A 0 leaves the document
 * untouched so that the caller's own loader gets its turn, and a -1 ends the send, the cause
 * already on err.
 */
#include "document_convert.h"

#include "orvalis/convert/convert.h"

#include <ostream>

namespace faxsend {

int convertDocument(const std::string& path, orvalis::FaxDocument& document, std::ostream& out, std::ostream& err)
{
    using namespace orvalis::convert;
    const DocumentType type = detectFileType(path);
    // A ".plr" name is always read as a fax document (a damaged one is reported, never sent as text).
    const bool plrName = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".plr") == 0 || path.compare(path.size() - 4, 4, ".PLR") == 0);
    if (plrName || !isConvertible(type))
        return 0;
    ConvertOptions options;
    options.progress = [&](int done, int total) {
        if (done > 0)
            out << "step: converting the " << typeName(type) << ": page " << done
                << (total > 0 ? " of " + std::to_string(total) : std::string()) << '\n'
                << std::flush;
        return true;
    };
    ConvertResult result = convertFile(path, options);
    if (!result.ok()) {
        err << "faxsend: " << result.message << '\n';
        return -1;
    }
    // Pages go in only once the whole conversion has succeeded, so a failure on page 3 of 5 adds
    // none of them.
    appendPages(document, result.pages);
    document.setPath(path);
    return 1;
}

} // namespace faxsend
