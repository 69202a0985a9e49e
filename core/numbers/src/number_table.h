// The inner layout of a NumberTable, shared by the table code and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvalis/numbers/fax_numbers.h"

namespace orvalis {

// One bucket: its numbers one after the other, each followed by a zero (so
// the text is always terminated), and an open-addressed index over them so a
// lookup compares one or two numbers however full the bucket gets.
struct NumberBucket {
    char* text = nullptr; // owned; nullptr until the first number arrives
    uint32_t used = 0; // bytes of text in use, each number's zero included
    uint32_t capacity = 0; // bytes allocated for text
    uint32_t count = 0; // numbers stored
    uint32_t slotCount = 0; // index size, a power of two (0 without index)
    uint64_t* slots = nullptr; // owned; per slot: hash << 32 | (offset + 1), 0 when free
};

struct NumberTable {
    int32_t bucketCount = 0;
    int32_t initialCapacity = 0;
    NumberBucket* buckets = nullptr; // bucketCount entries
    int32_t size = 0; // numbers in all buckets
};

// The bucket of number: the digits after its leading "+" up to the first
// non-digit, as a 32-bit signed value that wraps around, made positive, modulo
// bucketCount.
int numberBucketIndex(std::string_view number, int32_t bucketCount);

namespace detail {
// Every block of a table is (re)allocated through this, with realloc's
// contract; tests replace it to make allocations fail.
using NumberReallocFn = void* (*)(void* block, size_t size);
extern NumberReallocFn numberRealloc;
} // namespace detail

} // namespace orvalis
