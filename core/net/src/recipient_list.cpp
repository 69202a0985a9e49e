/*
 * Keeps text lines back to back in one growing block, each closed by a zero byte: append writes at
 * m_used, while nextLine walks from m_read by string length.
 */
#include "orvalis/net/recipient_list.h"

#include <cstring>
#include <new>

namespace orvalis {

void RecipientList::reset()
{
    std::vector<char>().swap(m_block);
    m_block.resize(kInitialCapacity);
    m_used = 0;
    m_read = 0;
    m_count = 0;
}

void RecipientList::release()
{
    std::vector<char>().swap(m_block);
    m_used = 0;
    m_read = 0;
    m_count = 0;
}

int RecipientList::append(std::string_view line)
{
    // A released list takes no lines; without this test the doubling below would start at 0 and
    // never end.
    if (m_block.empty())
        return 0;
    // A zero byte inside the text would split it into two lines.
    if (size_t zero = line.find('\0'); zero != std::string_view::npos)
        line = line.substr(0, zero);
    const size_t need = line.size() + 1;
    try {
        size_t capacity = m_block.size();
        while (m_used + need > capacity)
            capacity *= 2;
        if (capacity != m_block.size())
            m_block.resize(capacity);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::memcpy(m_block.data() + m_used, line.data(), line.size());
    m_block[m_used + line.size()] = '\0';
    m_used += need;
    ++m_count;
    return 1;
}

const char* RecipientList::nextLine()
{
    if (m_read >= m_used)
        return nullptr;
    // Points into the block, so an append that grows it, a reset or a release makes the pointer
    // invalid.
    const char* line = m_block.data() + m_read;
    m_read += std::strlen(line) + 1;
    return line;
}

} // namespace orvalis
