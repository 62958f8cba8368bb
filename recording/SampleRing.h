#pragma once
// A lock-free ring of float samples for exactly one writer thread and one reader thread.
// The writer half (Write, WriteSpace) never blocks, allocates or makes a system call, so the
// audio thread may use it; the reader half (Read, ReadAvailable) belongs to one other thread.
// Counts are in samples (floats), not frames.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

namespace sonavik {

class SampleRing {
 public:
  // Holds at least `capacity` samples (rounded up to a power of two). Allocates here only.
  explicit SampleRing(std::size_t capacity)
      : size_(std::bit_ceil(capacity < 2 ? std::size_t{2} : capacity)),
        mask_(size_ - 1),
        data_(std::make_unique<float[]>(size_)) {}
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  std::size_t Capacity() const { return size_; }

  // ---- writer thread
  std::size_t WriteSpace() const {
    return size_ - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
  }
  // Copies up to `count` samples; returns how many fitted.
  std::size_t Write(const float* samples, std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t space = size_ - (head - tail_.load(std::memory_order_acquire));
    if (count > space) count = space;
    CopyIn(head & mask_, samples, count);
    head_.store(head + count, std::memory_order_release);
    return count;
  }

  // ---- reader thread
  std::size_t ReadAvailable() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
  }
  // Moves up to `count` samples out; returns how many.
  std::size_t Read(float* samples, std::size_t count) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t available = head_.load(std::memory_order_acquire) - tail;
    if (count > available) count = available;
    CopyOut(tail & mask_, samples, count);
    tail_.store(tail + count, std::memory_order_release);
    return count;
  }

 private:
  void CopyIn(std::size_t at, const float* from, std::size_t count) {
    const std::size_t first = count < size_ - at ? count : size_ - at;
    std::memcpy(data_.get() + at, from, first * sizeof(float));
    std::memcpy(data_.get(), from + first, (count - first) * sizeof(float));
  }
  void CopyOut(std::size_t at, float* to, std::size_t count) const {
    const std::size_t first = count < size_ - at ? count : size_ - at;
    std::memcpy(to, data_.get() + at, first * sizeof(float));
    std::memcpy(to + first, data_.get(), (count - first) * sizeof(float));
  }

  const std::size_t size_;
  const std::size_t mask_;
  std::unique_ptr<float[]> data_;
  // Running totals; only their difference matters, so wrapping is harmless.
  alignas(64) std::atomic<std::size_t> head_{0};  // written by the writer
  alignas(64) std::atomic<std::size_t> tail_{0};  // written by the reader
};

}  // namespace sonavik
