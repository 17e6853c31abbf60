// What the fuzz targets share: the input as a file with a name, a scratch folder for what they
// write, and a read-through of every stream of an AVI file as players, saves and edits do it.
#pragma once

#include <host/avifile.h>
#include <host/kernel.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// The input as an in-memory file the library can open by name (read and write).
class MemoryFile {
  public:
    MemoryFile(const uint8_t* data, size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    const char* path() const { return path_.c_str(); }

  private:
    int fd_ = -1;
    std::string path_;
};

// A file name in this process's scratch folder (made at the first call, in memory where the
// machine has /dev/shm); the file is removed when the object goes.
class ScratchFile {
  public:
    explicit ScratchFile(const char* name);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

// A movable global block holding a copy of the bytes (one byte for none); null when out of memory.
HGLOBAL globalCopy(const uint8_t* data, size_t size);

// Puts a copy of the bytes on the clipboard in `format`, as another program would; false when
// the clipboard would not take them.
bool putOnClipboard(UINT format, const uint8_t* data, size_t size);

// Every stream of the file: its information and format, all samples read in pieces, key
// frames searched, a cut and a paste in an editable copy, frames decoded.
void exerciseFile(PAVIFILE file);
void exerciseStream(PAVISTREAM stream);

}  // namespace fuzz
