#pragma once

namespace core {

// Large blocks (pictures) go back to the system as soon as they are freed. The
// allocator otherwise raises the size above which blocks get pages of their own
// to the largest block freed so far, and serves later pictures from its heaps,
// which keep what is freed: a long session grows with every screen of photos.
// The heaps keep a few megabytes of free space for the smaller pictures of the
// next frame.
// Called once at start, before the first pictures.
void returnLargeBlocksWhenFreed();

} // namespace core
