/*
 * Opens a file of the system's for reads at 64-bit offsets and serves each read whole or not at
 * all. OpenRandomAccessFile opens the path, takes its size once and wraps the handle in a
 * SystemFile, which owns the handle and closes it when destroyed. SystemFile::ReadAt checks the
 * range against that recorded size, then calls ReadSome in a loop until every byte has come, and
 * takes a read of zero bytes to mean the file shrank meanwhile. Failures come back as text in
 * `why`: the system's message through SystemMessage on Windows, strerror elsewhere. MemoryFile
 * applies the same range check to bytes held in memory.
 */
#include "mapfile/file_access.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tessellor {
namespace {

#ifdef _WIN32
// Turns a Windows error code into English text with trailing periods, spaces and line breaks cut
// off, then appends the code; for code 5 the result ends in " (error 5)". A code with no message
// gives "error (error N)".
std::string SystemMessage(DWORD error) {
  std::string text;
  char* buf = nullptr;
  if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                     reinterpret_cast<char*>(&buf), 0, nullptr) &&
      buf) {
    text = buf;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessageA allocate `buf` itself, so the text is
    // copied out first and the buffer is then released with LocalFree.
    LocalFree(buf);
  }
  while (!text.empty() &&
         (text.back() == '.' || text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return (text.empty() ? std::string("error") : text) + " (error " + std::to_string(error) + ")";
}
#endif

// An open file of the system's, read by offset (ReadFile with an OVERLAPPED
// offset on Windows, pread elsewhere), never through a shared file position.
class SystemFile : public RandomAccessFile {
 public:
#ifdef _WIN32
  using Handle = HANDLE;
  ~SystemFile() override { CloseHandle(h_); }
#else
  using Handle = int;
  ~SystemFile() override { close(h_); }
#endif
  SystemFile(Handle h, uint64_t size) : h_(h), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t n, std::string* why) override {
    // Checking offset first and then n against size_ - offset keeps the subtraction from wrapping
    // and the sum from overflowing; e.g. offset 90, n 20 in a 100-byte file fails here before any
    // bytes are read.
    if (offset > size_ || n > size_ - offset) {
      *why = "read past the end of the file";
      return false;
    }
    char* p = static_cast<char*>(out);
    while (n > 0) {
      const int64_t got = ReadSome(offset, p, n, why);
      if (got < 0) return false;
      // Getting zero bytes before `n` is done means the file now ends before the size recorded
      // when it was opened.
      if (got == 0) {
        *why = "the file ended early (changed while read?)";
        return false;
      }
      p += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  // One read of at most `n` bytes at `offset`: how many came (0 at the
  // file's end), or -1 with `why`.
  int64_t ReadSome(uint64_t offset, char* p, size_t n, std::string* why) {
#ifdef _WIN32
    // OVERLAPPED carries the 64-bit offset as two 32-bit halves; e.g. offset 0x100000010 gives
    // OffsetHigh 1 and Offset 0x10.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile counts in a DWORD, so one call asks for at most 1 GiB and ReadAt's loop reads the
    // rest.
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(h_, p, want, &got, &at)) {
      *why = SystemMessage(GetLastError());
      return -1;
    }
    return got;
#else
    // A pread interrupted by a signal (EINTR) is retried; any other error ends the read with
    // strerror's text.
    for (;;) {
      const ssize_t got = pread(h_, p, n, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno != EINTR) {
        *why = std::strerror(errno);
        return -1;
      }
    }
#endif
  }

  Handle h_;
  uint64_t size_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(const std::filesystem::path& path,
                                                       std::string* why) {
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  // The share flags passed above let other processes keep reading, writing or deleting the file
  // while it stays open here.
  if (h == INVALID_HANDLE_VALUE) {
    *why = SystemMessage(GetLastError());
    return nullptr;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    *why = SystemMessage(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  // A negative size is refused so that the cast to uint64_t below cannot wrap.
  if (size.QuadPart < 0) {
    *why = "not a file";
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<SystemFile>(h, static_cast<uint64_t>(size.QuadPart));
#else
  // O_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // Directories, devices and pipes are refused, as their st_size is no byte count that reads can
  // be checked against.
  if (!S_ISREG(st.st_mode)) {
    *why = "not a file";
    close(fd);
    return nullptr;
  }
  return std::make_unique<SystemFile>(fd, static_cast<uint64_t>(st.st_size));
#endif
}

bool MemoryFile::ReadAt(uint64_t offset, void* out, size_t n, std::string* why) {
  if (offset > bytes_.size() || n > bytes_.size() - offset) {
    *why = "read past the end of the file";
    return false;
  }
  // A read of zero bytes succeeds without touching `out`.
  if (n) std::memcpy(out, bytes_.data() + offset, n);
  return true;
}

}  // namespace tessellor
