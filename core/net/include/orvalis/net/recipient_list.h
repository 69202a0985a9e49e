// The recipient lines of one transmission: one growing block of zero-terminated
// texts, given out in order.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvalis {

class RecipientList {
public:
    static constexpr size_t kInitialCapacity = 8192;

    // Releases the block and starts an empty list of kInitialCapacity bytes.
    void reset();
    // Frees the block: the list is empty and has no capacity until reset().
    void release();
    // Appends line and its terminator, doubling the block when it would not
    // fit. 1, or 0 when memory cannot be had (or the list was released).
    [[nodiscard]] int append(std::string_view line);
    int count() const { return m_count; }
    size_t used() const { return m_used; }
    size_t capacity() const { return m_block.size(); }
    // Read position back to the first line.
    void rewind() { m_read = 0; }
    // The line at the read position (valid until the next change of the list),
    // or nullptr after the last line; the position moves past its terminator.
    const char* nextLine();

private:
    std::vector<char> m_block;
    size_t m_used = 0;
    size_t m_read = 0;
    int m_count = 0;
};

} // namespace orvalis
