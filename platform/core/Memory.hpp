#pragma once

#include <cstddef>

namespace core {

// Large blocks (pictures) go back to the system as soon as they are freed. The
// allocator otherwise raises the size above which blocks get pages of their own
// to the largest block freed so far, and serves later pictures from its heaps,
// which keep what is freed: a long session grows with every screen of photos.
// The heaps keep a few megabytes of free space for the smaller pictures of the
// next frame; the main thread's heap is its own.
// Called once at start, before the first pictures.
void returnLargeBlocksWhenFreed();

// Maps the whole pages of [start, start + size) writable without changing what they hold,
// a megabyte at a time from the start: a fresh page costs its zeroing where it is first
// written, and a thread with nothing else to do can take that off the one that will write.
// On a kernel without the means it does nothing (the writer maps them as it goes).
void faultInPages(void* start, std::size_t size);

} // namespace core
