// The fuzz input as a read-only FILE*, for the readers that take one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : bytes_(data, data + size) {
    bytes_.push_back(0);  // fmemopen wants a non-empty buffer; the extra byte is not read
    file_ = fmemopen(bytes_.data(), size == 0 ? 1 : size, "r");
    if (file_ && size == 0) std::fgetc(file_);  // an empty input: leave the stream at its end
  }
  ~MemoryFile() {
    if (file_) std::fclose(file_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::FILE* get() const { return file_; }

 private:
  std::vector<uint8_t> bytes_;
  std::FILE* file_ = nullptr;
};
