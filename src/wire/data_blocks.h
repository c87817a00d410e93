#pragma once

#include <QtGlobal>

namespace quillmere {

// The data paths move bytes in blocks of this size: the serial port's received bytes, each read
// from the companion's socket, each piece of a frame as it is made and sent. Small enough to come
// from the heap and be used again warm; large enough that a block costs little per byte.
inline constexpr qsizetype kDataBlockBytes = 256 * 1024;

// Blocks below this size come from the heap, which keeps freed ones for the next; larger ones are
// mapped apart and given back when freed (both programs' start in app/ sets glibc's allocator so,
// before anything else). Every block the data paths keep for reuse must stay below it.
inline constexpr qsizetype kLargestHeapBlock = 1024 * 1024;

static_assert(kDataBlockBytes < kLargestHeapBlock);

}  // namespace quillmere
