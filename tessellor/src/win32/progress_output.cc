#include "win32/progress_output.h"

#include <windows.h>

#include <string>

namespace tessellor {
namespace {

// What the map's thread and the writing thread share. The writer holds a
// reference of its own: it may still be blocked in a write when the map is
// done, and the process ends around it.
struct Shared {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  HANDLE out = nullptr;
  int done = 0, total = 0;
  bool fresh = false;    // a count not yet written
  bool over = false;     // the map is done, or the output failed
  LONG refs = 2;
};

void Release(Shared* s) {
  if (InterlockedDecrement(&s->refs) == 0) delete s;
}

DWORD WINAPI Write(void* arg) {
  Shared* s = static_cast<Shared*>(arg);
  for (;;) {
    AcquireSRWLockExclusive(&s->lock);
    while (!s->fresh && !s->over) SleepConditionVariableSRW(&s->changed, &s->lock, INFINITE, 0);
    const bool over = s->over;
    const std::string line = ProgressLine(s->done, s->total);
    s->fresh = false;
    ReleaseSRWLockExclusive(&s->lock);
    if (over) break;
    DWORD written = 0;
    if (!WriteFile(s->out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size())
      break;  // the reader is gone or stopped listening
    Sleep(kProgressPauseMs);
  }
  AcquireSRWLockExclusive(&s->lock);
  s->over = true;
  ReleaseSRWLockExclusive(&s->lock);
  Release(s);
  return 0;
}

class PipeProgress : public ProgressSink {
 public:
  explicit PipeProgress(HANDLE out) : shared_(new Shared) { shared_->out = out; }
  ~PipeProgress() override {
    AcquireSRWLockExclusive(&shared_->lock);
    shared_->over = true;
    ReleaseSRWLockExclusive(&shared_->lock);
    WakeConditionVariable(&shared_->changed);
    // Not joined: a writer blocked on a full pipe must not hold up the end.
    if (!started_) Release(shared_);  // the writer's reference, never taken
    Release(shared_);
  }

  void Report(int done, int total) override {
    AcquireSRWLockExclusive(&shared_->lock);
    const bool over = shared_->over;
    shared_->done = done;
    shared_->total = total;
    shared_->fresh = true;
    ReleaseSRWLockExclusive(&shared_->lock);
    if (over) return;
    // The writer starts with the first count: a map that reports nothing
    // costs no thread.
    if (!started_) {
      started_ = true;
      HANDLE t = CreateThread(nullptr, 0, &Write, shared_, 0, nullptr);
      if (!t) {
        started_ = false;
        AcquireSRWLockExclusive(&shared_->lock);
        shared_->over = true;
        ReleaseSRWLockExclusive(&shared_->lock);
        return;
      }
      CloseHandle(t);
    }
    WakeConditionVariable(&shared_->changed);
  }

 private:
  Shared* shared_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<ProgressSink> StandardOutputProgress() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_PIPE) return nullptr;
  return std::make_unique<PipeProgress>(out);
}

}  // namespace tessellor
