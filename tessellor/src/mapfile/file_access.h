// Random access to a file by 64-bit offsets, without mapping or reading it
// whole: map files of a country run to gigabytes, and the 32-bit renderer
// has no address space for them. Windows reads with ReadFile at an offset,
// other systems with pread; tests and the fuzzer read from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tessellor {

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // The file's size in bytes when it was opened.
  virtual uint64_t Size() const = 0;
  // Exactly `n` bytes from `offset` into `out`; false with the reason (the
  // system's message, or "past the end") otherwise.
  virtual bool ReadAt(uint64_t offset, void* out, size_t n, std::string* why) = 0;
};

// Opens `path` for reading, shared with other readers and writers (a file
// being replaced meanwhile is read as it was). Null with the system's reason.
std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(const std::filesystem::path& path,
                                                       std::string* why);

// The bytes given, as a file.
class MemoryFile : public RandomAccessFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t n, std::string* why) override;

 private:
  std::string bytes_;
};

}  // namespace tessellor
