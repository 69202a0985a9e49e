// The pages of an open FaxDocument as the session uploads them: each page
// rendered for output (its raster, the objects drawn into transmitted pages,
// line pairs merged when normal mode is forced on a fine page) and coded row
// by row with the T.4 coder.
#pragma once

#include "orvalis/doc/document.h"
#include "orvalis/net/session.h"
#include "orvalis/codec/t4_codec.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orvalis {

// The objects of a page, as the tool host sees them. Both calls run on the
// transmission's threads (the worker, the coders), never two at the same time.
class PageObjects {
public:
    virtual ~PageObjects() = default;
    // Draws the objects whose tool draws into transmitted pages onto image
    // (the page's width x rows, stride bytes per row, 1 = white).
    virtual void drawObjects(const FaxPage& page, uint8_t* image, size_t stride) = 0;
    // Lets every object whose tool sends its own data talk to the server;
    // false (with a text for the user in *error) when one was not taken.
    [[nodiscard]] virtual bool sendObjectData(const FaxPage& page, const NetInterface& net, void* owner, std::string* error) = 0;
};

// Reads document (not owned; it must not change during the transmission).
// Without objects, pages go as their rasters stand and no object data is sent.
// Its readers (openReader) read the same document and share one lock around
// the calls into objects.
class DocumentPages final : public SessionPages {
public:
    explicit DocumentPages(const FaxDocument& document, PageObjects* objects = nullptr);

    int pageCount() const override;
    bool pageFine(int index) const override;
    // false for a missing page, one that cannot be coded (another shape), or
    // when memory runs out.
    bool composePage(int index, bool normalForced) override;
    int faxRowCount() const override;
    size_t codeFaxRow(int row, uint8_t* out) override;
    bool sendObjectData(int index, const NetInterface& net, void* owner, std::string* error) override;
    void releasePage() override;
    std::unique_ptr<SessionPages> openReader() override;

private:
    DocumentPages(const FaxDocument& document, PageObjects* objects, std::shared_ptr<std::mutex> objectsLock);

    const FaxDocument& m_document;
    PageObjects* m_objects;
    std::shared_ptr<std::mutex> m_objectsLock; // one call into m_objects at a time, readers included
    std::vector<uint8_t> m_image;
    t4::RasterView m_view;
    int m_faxRows = 0;
    // A landscape page's fax rows from m_bandFirst on, turned (-1: none yet).
    std::vector<uint8_t> m_band;
    int m_bandFirst = -1;
};

} // namespace orvalis
