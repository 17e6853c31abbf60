// Where the demultiplexer's bytes come from: the output pin of a file source (IAsyncReader) in a
// graph, or a host file in tests.
#pragma once

#include <host/kernel.h>
#include <host/strmif.h>

#include <string>

namespace host::demux {

// Random-access bytes of known length. Calls come from the one thread that drives the demuxer
// that owns the source.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads exactly `length` bytes at `position` into `buffer`: S_OK, or a failure code when the
    // bytes cannot all be read (the demuxer asks only for bytes inside length()).
    virtual HRESULT read(LONGLONG position, LONG length, BYTE* buffer) = 0;
    // Total size in bytes, or a negative number when it cannot be told.
    virtual LONGLONG length() = 0;
};

// An IAsyncReader's synchronous reads. Holds a reference on the reader.
class AsyncReaderSource final : public ByteSource {
  public:
    explicit AsyncReaderSource(IAsyncReader* reader);
    ~AsyncReaderSource() override;
    AsyncReaderSource(const AsyncReaderSource&) = delete;
    AsyncReaderSource& operator=(const AsyncReaderSource&) = delete;
    HRESULT read(LONGLONG position, LONG length, BYTE* buffer) override;
    // The bytes available so far: a file still arriving is read as far as it has come.
    LONGLONG length() override;

  private:
    IAsyncReader* reader_;
};

// A host file opened for reading.
class FileByteSource final : public ByteSource {
  public:
    explicit FileByteSource(const std::string& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;
    bool isOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    HRESULT read(LONGLONG position, LONG length, BYTE* buffer) override;
    LONGLONG length() override;

  private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    LONGLONG next_ = 0;  // where the file pointer is, -1 when not known
};

}  // namespace host::demux
