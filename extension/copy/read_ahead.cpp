/*
 * Reads a file in blocks into a ring of slots that a reader thread fills and next() hands out.
 * Block n sits in slot n % slots_; produced_ and consumed_ change under mutex_, and changed_ wakes
 * the side that waits.
 */
#include "copy/read_ahead.h"

#include <system_error>

namespace tavrel::copy {

std::expected<DWORD, DWORD> read_full_block(ReadFn read, HANDLE file, char* block, DWORD size) {
  DWORD filled = 0;
  // A read may return less than asked: for a block of 8, reads of 5 and 3 fill it. Only a read of
  // 0 bytes means the end.
  while (filled < size) {
    DWORD got = 0;
    if (!read(file, block + filled, size - filled, &got)) return std::unexpected(GetLastError());
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

ReadAhead::ReadAhead(HANDLE file, DWORD block_size, std::size_t slots, ReadFn read, bool own_thread)
    : file_(file),
      block_size_(block_size),
      slots_(own_thread ? slots : 1),
      read_(read),
      buffer_(std::make_unique<char[]>(static_cast<std::size_t>(block_size) * slots_)),
      results_(slots_, DWORD{0}) {
  if (!own_thread) return;
  try {
    thread_ = std::thread([this] { read_ahead(); });
  } catch (const std::system_error&) {
    // No thread to be had: read each block when it is asked for.
  }
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  {
    // Set under the lock, or the reader could miss the wake-up between testing stop_ and going to
    // sleep.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::read_ahead() {
  for (;;) {
    std::size_t slot = 0;
    {
      std::unique_lock lock(mutex_);
      // The block the caller holds is never written: at most slots blocks are ahead of it.
      changed_.wait(lock, [&] { return stop_ || produced_ - consumed_ < slots_; });
      if (stop_) return;
      slot = produced_ % slots_;
    }
    // Read without the lock, so next() can hand out finished blocks meanwhile.
    const auto result = read_full_block(read_, file_, buffer_.get() + slot * block_size_, block_size_);
    {
      const std::lock_guard lock(mutex_);
      results_[slot] = result;
      ++produced_;
    }
    changed_.notify_all();
    // The error or empty block is published before the thread ends, so next() still receives it.
    if (!result || *result == 0) return;
  }
}

std::expected<std::span<const char>, DWORD> ReadAhead::next() {
  if (last_) return *last_;
  std::unique_lock lock(mutex_);
  // Asking for the next block gives back the previous one. With 3 slots and block 0 held, the
  // reader stops after block 2 (3 - 0 is not below 3); the return lets block 3 into slot 0.
  if (holding_) {
    holding_ = false;
    ++consumed_;
    changed_.notify_all();
  }
  if (!thread_.joinable()) {
    results_[0] = read_full_block(read_, file_, buffer_.get(), block_size_);
    ++produced_;
  }
  changed_.wait(lock, [&] { return produced_ > consumed_; });
  holding_ = true;
  const std::size_t slot = consumed_ % slots_;
  const std::expected<DWORD, DWORD> result = results_[slot];
  if (!result) {
    last_ = std::unexpected(result.error());
    return *last_;
  }
  const std::span<const char> block(buffer_.get() + slot * block_size_, *result);
  if (block.empty()) last_ = block;
  return block;
}

}  // namespace tavrel::copy
