#pragma once

#include <cstddef>
#include <string_view>

namespace Quillomar {

// Bytes of key material. They live in OpenSSL's secure heap, which is locked
// in memory where the system allows it and kept out of core dumps, and they
// are wiped when the buffer is freed or replaced.
class TSecureBuffer {
 public:
  TSecureBuffer() = default;
  explicit TSecureBuffer(size_t size);
  explicit TSecureBuffer(std::string_view bytes);
  ~TSecureBuffer();
  TSecureBuffer(TSecureBuffer&& other) noexcept;
  TSecureBuffer& operator=(TSecureBuffer&& other) noexcept;
  TSecureBuffer(const TSecureBuffer&) = delete;
  TSecureBuffer& operator=(const TSecureBuffer&) = delete;

  unsigned char* Data() { return data_; }
  const unsigned char* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  std::string_view View() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // Keeps the first `size` bytes (never grows); the rest is wiped.
  void Truncate(size_t size);

 private:
  void Release();

  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Wipes memory in a way the compiler cannot drop.
void WipeMemory(void* data, size_t size);

// In-process memory protection: encrypts a block in place under a random key
// that exists only inside this process, so that key material kept for a while
// is not readable in memory, swap or a core dump. Only this process can undo
// it. Sizes must be a multiple of kMemoryProtectionBlockSize.
inline constexpr size_t kMemoryProtectionBlockSize = 16;
void ProtectMemory(void* data, size_t size);
void UnprotectMemory(void* data, size_t size);

}  // namespace Quillomar
