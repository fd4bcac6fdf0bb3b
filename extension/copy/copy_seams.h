#pragma once
// Stand-ins for the few file-system calls whose failures or results Wine cannot produce.
// Tests install them; nullptr puts the real call back. Not for product code.
#include <windows.h>

#include <chrono>
#include <expected>
#include <string>

namespace tavrel::copy::seams {

// What a path names once links are followed.
struct FileFacts {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;  // meaningful only with FILE_ATTRIBUTE_REPARSE_POINT
  unsigned long long size = 0;
};

// Stands in for opening the path (following links) and reading its attributes, reparse tag and
// size: Wine's CreateSymbolicLinkW creates nothing, so links are only seen through this.
using FactsFn = std::expected<FileFacts, DWORD> (*)(const std::wstring& path);
void set_file_facts(FactsFn fn);

// Stands in for WriteFile on a new copy: Wine's disk does not fill up half-way through a copy.
using WriteFn = BOOL (*)(HANDLE file, const void* data, DWORD size, DWORD* written);
void set_write(WriteFn fn);

// Stands in for ReadFile on the files a copy or a comparison reads: Wine's disk never fails a
// read half-way through a file.
using ReadFn = BOOL (*)(HANDLE file, void* data, DWORD size, DWORD* got);
void set_read(ReadFn fn);

// Stands in for FlushFileBuffers on a new copy: Wine's flush never fails.
using FlushFn = BOOL (*)(HANDLE file);
void set_flush(FlushFn fn);

// Stands in for creating a new copy (CreateFileW with create-new semantics and no sharing).
// Under Wine a name whose file is being written or deleted elsewhere reads as taken (80);
// Windows may refuse it with 5 or 32 instead, which a test makes happen through this.
using CreateCopyFn = HANDLE (*)(const std::wstring& path);
void set_create_copy(CreateCopyFn fn);

// Stands in for setting or clearing the delete-on-close disposition of a file through its handle
// (SetFileInformationByHandle, FileDispositionInfo): how a new copy is kept from being left half
// there, and how a copy is deleted. A share that does not answer blocks right there, and a disk
// can refuse, neither of which Wine can be made to do.
using DisposeFn = BOOL (*)(HANDLE file, BOOL delete_on_close);
void set_dispose(DisposeFn fn);

// Stands in for SetFileTime on a new copy: Wine fakes creation times (they follow the write
// time), so a test sees through this that only the write time is set, and can make it fail.
using SetTimesFn = BOOL (*)(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
void set_set_times(SetTimesFn fn);

// Stands in for the 100 ms wait between attempts to delete a held file (a high-resolution
// waitable timer), so a test steps through the 2 s deadline on a fake clock.
using WaitFn = void (*)(std::chrono::milliseconds);
void set_retry_wait(WaitFn fn);

// Lowers the number of names tried for one copy (9,999): Wine reads the whole folder for every
// name it creates there, so making 9,999 files of one name takes a test well over a minute.
// 0 puts the real number back.
void set_max_candidates(int count);

}  // namespace tavrel::copy::seams
