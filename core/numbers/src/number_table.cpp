// The hashed number sets: duplicates of a mailing and the burnt numbers.
#include "number_table.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace orvalis {

namespace detail {
NumberReallocFn numberRealloc = [](void* block, size_t size) { return std::realloc(block, size); };
} // namespace detail

namespace {

constexpr uint32_t kFirstSlotCount = 16;

// The index hash: every character of the number counts (the bucket already
// holds only numbers whose leading digits agree modulo the bucket count).
// Eight characters per step. Never 0, so a stored slot is never mistaken for
// a free one.
uint32_t numberHash(std::string_view number)
{
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    uint64_t h = number.size() * kMultiplier;
    size_t i = 0;
    for (; i + 8 <= number.size(); i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, number.data() + i, 8);
        h = (h ^ chunk) * kMultiplier;
        h ^= h >> 29;
    }
    if (i < number.size()) {
        uint64_t chunk = 0;
        std::memcpy(&chunk, number.data() + i, number.size() - i);
        h = (h ^ chunk) * kMultiplier;
        h ^= h >> 29;
    }
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return static_cast<uint32_t>(h) | 1u;
}

// The slot holding number, or the free slot where it belongs.
uint32_t findSlot(const NumberBucket& bucket, std::string_view number, uint32_t hash)
{
    const uint32_t mask = bucket.slotCount - 1;
    uint32_t i = hash & mask;
    for (;;) {
        const uint64_t slot = bucket.slots[i];
        if (slot == 0)
            return i;
        if (static_cast<uint32_t>(slot >> 32) == hash) {
            const uint32_t offset = static_cast<uint32_t>(slot) - 1;
            const char* stored = bucket.text + offset;
            if (std::memcmp(stored, number.data(), number.size()) == 0 && stored[number.size()] == '\0')
                return i;
        }
        i = (i + 1) & mask;
    }
}

bool contains(const NumberBucket& bucket, std::string_view number, uint32_t hash)
{
    if (bucket.count == 0)
        return false;
    return bucket.slots[findSlot(bucket, number, hash)] != 0;
}

// A new index of slotCount slots holding every number of bucket, or nullptr.
// The slots carry each number's hash, so the text is not read again.
uint64_t* rehash(const NumberBucket& bucket, uint32_t slotCount)
{
    auto* slots = static_cast<uint64_t*>(detail::numberRealloc(nullptr, size_t{slotCount} * sizeof(uint64_t)));
    if (!slots)
        return nullptr;
    std::memset(slots, 0, size_t{slotCount} * sizeof(uint64_t));
    const uint32_t mask = slotCount - 1;
    for (uint32_t k = 0; k < bucket.slotCount; ++k) {
        const uint64_t slot = bucket.slots[k];
        if (slot == 0)
            continue;
        uint32_t i = static_cast<uint32_t>(slot >> 32) & mask;
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
    return slots;
}

void showBadFormat(Messages& messages, std::string_view number)
{
    const std::string text(number);
    messages.showAlways(kMbOk, kStrAddTelDoublonsBadNumber, text.c_str());
}

} // namespace

int numberBucketIndex(std::string_view number, int32_t bucketCount)
{
    uint32_t value = 0;
    for (size_t i = 1; i < number.size(); ++i) {
        const char c = number[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    // The absolute value of the wrapped signed value; computed unsigned, so the
    // most negative value gives 2^31 instead of a negative remainder.
    const auto signedValue = static_cast<int32_t>(value);
    const uint32_t magnitude = signedValue < 0 ? 0u - value : value;
    return static_cast<int>(magnitude % static_cast<uint32_t>(bucketCount));
}

NumberTable* CreateNumberTable(Messages& messages, int bucketCount, int initialCapacity)
{
    NumberTable* table = nullptr;
    if (bucketCount >= 1 && initialCapacity >= 1) {
        table = static_cast<NumberTable*>(detail::numberRealloc(nullptr, sizeof(NumberTable)));
        if (table) {
            const size_t bytes = static_cast<size_t>(bucketCount) * sizeof(NumberBucket);
            auto* buckets = static_cast<NumberBucket*>(detail::numberRealloc(nullptr, bytes));
            if (buckets) {
                for (int i = 0; i < bucketCount; ++i)
                    new (&buckets[i]) NumberBucket();
                new (table) NumberTable{bucketCount, initialCapacity, buckets, 0};
            } else {
                std::free(table);
                table = nullptr;
            }
        }
    }
    if (!table)
        messages.show(kMbOk, kStrDuplicatesInitMemory);
    return table;
}

void DestroyNumberTable(NumberTable* table)
{
    if (!table)
        return;
    for (int i = 0; i < table->bucketCount; ++i) {
        std::free(table->buckets[i].text);
        std::free(table->buckets[i].slots);
    }
    std::free(table->buckets);
    std::free(table);
}

int AddTelDoublons(Messages& messages, NumberTable* table, std::string_view number)
{
    if (!table)
        return 0;
    if (number.empty() || number[0] != '+') {
        showBadFormat(messages, number);
        return -1;
    }
    // A zero inside the text would end the stored number early; such a text is
    // no number in universal form.
    if (number.find('\0') != std::string_view::npos) {
        showBadFormat(messages, number.substr(0, number.find('\0')));
        return -1;
    }
    NumberBucket& bucket = table->buckets[numberBucketIndex(number, table->bucketCount)];
    const uint32_t hash = numberHash(number);
    if (contains(bucket, number, hash))
        return 1;

    // Room for the number and its zero: double the text (starting from the
    // table's initial capacity) until it fits. A bucket beyond 4 GiB or a
    // table beyond 2^31 numbers counts as memory that cannot be had.
    const uint64_t needed = uint64_t{bucket.used} + number.size() + 1;
    uint64_t capacity = bucket.capacity;
    while (capacity < needed)
        capacity = capacity == 0 ? static_cast<uint64_t>(table->initialCapacity) : capacity * 2;
    const bool tooBig = capacity > std::numeric_limits<uint32_t>::max() ||
        table->size == std::numeric_limits<int32_t>::max();

    if (tooBig) {
        messages.show(kMbOk, kStrDuplicatesMemory);
        return -1;
    }

    // The index stays at most half full. Both blocks are had before the
    // bucket changes, so a failure leaves it as it was.
    uint64_t* newSlots = nullptr;
    uint32_t newSlotCount = bucket.slotCount;
    if ((uint64_t{bucket.count} + 1) * 2 > bucket.slotCount) {
        newSlotCount = bucket.slotCount == 0 ? kFirstSlotCount : bucket.slotCount * 2;
        newSlots = rehash(bucket, newSlotCount);
        if (!newSlots) {
            messages.show(kMbOk, kStrDuplicatesMemory);
            return -1;
        }
    }
    if (capacity != bucket.capacity) {
        auto* text = static_cast<char*>(detail::numberRealloc(bucket.text, static_cast<size_t>(capacity)));
        if (!text) {
            std::free(newSlots);
            messages.show(kMbOk, kStrDuplicatesMemory);
            return -1;
        }
        bucket.text = text;
        bucket.capacity = static_cast<uint32_t>(capacity);
    }
    if (newSlots) {
        std::free(bucket.slots);
        bucket.slots = newSlots;
        bucket.slotCount = newSlotCount;
    }

    const uint32_t offset = bucket.used;
    std::memcpy(bucket.text + offset, number.data(), number.size());
    bucket.text[offset + number.size()] = '\0';
    bucket.used = static_cast<uint32_t>(needed);
    bucket.slots[findSlot(bucket, number, hash)] = (uint64_t{hash} << 32) | (offset + 1);
    ++bucket.count;
    ++table->size;
    return 0;
}

int TestBrules(Messages& messages, const NumberTable* table, std::string_view number)
{
    if (number.size() >= 64) {
        messages.showText("TestBrules\n\nstr>63", kMbOk | kMbIconStop);
        return 0;
    }
    if (!table)
        return 0;
    if (number.empty() || number[0] != '+') {
        showBadFormat(messages, number);
        return -1;
    }
    if (number.find('\0') != std::string_view::npos)
        return 0;
    const NumberBucket& bucket = table->buckets[numberBucketIndex(number, table->bucketCount)];
    return contains(bucket, number, numberHash(number)) ? 1 : 0;
}

int numberTableSize(const NumberTable* table)
{
    return table ? table->size : 0;
}

} // namespace orvalis
