#pragma once
// Reading a file block after block on a thread of its own, a few blocks ahead of the code that
// uses them, so that reading overlaps with what is done with the bytes (writing a copy,
// comparing with another file). Without a thread (a small file, or none could be started) each
// block is read when it is asked for.
#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace tavrel::copy {

// ReadFile's shape without OVERLAPPED.
using ReadFn = BOOL (*)(HANDLE file, void* data, DWORD size, DWORD* got);

// Fills block from file until it is full or the file ends; the count read, or the read's error.
std::expected<DWORD, DWORD> read_full_block(ReadFn read, HANDLE file, char* block, DWORD size);

class ReadAhead {
 public:
  // Reads file from its current position; at most slots blocks are held at a time.
  ReadAhead(HANDLE file, DWORD block_size, std::size_t slots, ReadFn read, bool own_thread);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reader after the block it is reading, and waits for it.
  ~ReadAhead();

  // The next block (empty at the end of the file) or the read's error, valid until the next
  // call. After an error or the end, every later call gives the same.
  std::expected<std::span<const char>, DWORD> next();

 private:
  void read_ahead();

  HANDLE file_;
  DWORD block_size_;
  std::size_t slots_;
  ReadFn read_;
  std::unique_ptr<char[]> buffer_;
  std::vector<std::expected<DWORD, DWORD>> results_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t produced_ = 0;  // blocks read so far
  std::size_t consumed_ = 0;  // blocks handed out and given back
  bool holding_ = false;      // the caller holds block consumed_
  bool stop_ = false;
  std::optional<std::expected<std::span<const char>, DWORD>> last_;  // the end or the error, once seen
  std::thread thread_;
};

}  // namespace tavrel::copy
