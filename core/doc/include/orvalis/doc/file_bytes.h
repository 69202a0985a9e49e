// The bytes of an opened document file, read by position. Pages that are not
// in memory keep the file's bytes open and read their rows again from here,
// so a document is opened without copying the whole file.
//
// The file stays open as long as any reader holds it: saving over the same
// path writes a new file and renames it into place, so the bytes read here
// stay those of the file that was opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvalis {

class FileBytes {
public:
    virtual ~FileBytes() = default;
    // Size of the file when it was opened.
    [[nodiscard]] virtual uint64_t size() const = 0;
    // Reads exactly n bytes at offset; false past the end or when the file
    // was cut short since it was opened. Safe to call from several threads.
    [[nodiscard]] virtual bool readAt(uint64_t offset, void* buffer, std::size_t n) const = 0;

    // The file at path, opened for reading; nullptr when it cannot be opened
    // or is not a regular file.
    static std::shared_ptr<FileBytes> open(const std::string& path);
    // Bytes held in memory (tests, fuzzing, data that came from elsewhere).
    static std::shared_ptr<FileBytes> inMemory(std::vector<uint8_t> bytes);
};

} // namespace orvalis
