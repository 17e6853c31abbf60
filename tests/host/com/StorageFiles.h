// What the storage and stream tests share: a scratch folder, wide paths, and whole-stream reads
// and writes.
#pragma once

#include <gtest/gtest.h>
#include <host/storage.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace storage_test {

// Copies byte for byte without decoding UTF-8, so only ASCII comes out right.
inline std::u16string wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());  // the scratch paths are ASCII
}

// Gives a test its own new folder and removes it afterwards. A derived SetUp must call this one
// first, since the path helpers depend on folder_.
class ScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp needs the six X at the end and replaces them in place, hence a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "krstg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const char* name) const { return (folder_ / name).string(); }
    std::u16string widePath(const char* name) const { return wide(path(name)); }
    const std::filesystem::path& folder() const { return folder_; }

    // A file that cannot be opened gives an empty string, not an error.
    static std::string fileBytes(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces any old content; the file is closed by the time this returns.
    static void putFile(const std::string& p, const std::string& bytes) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

  private:
    std::filesystem::path folder_;
};

// STGM_CREATE replaces a stream that already has the name. On a transacted storage the caller
// still has to commit.
inline HRESULT writeStream(IStorage* storage, const char16_t* name, const std::string& bytes) {
    IStream* stream = nullptr;
    HRESULT hr =
        storage->CreateStream(name, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    stream->Release();
    // A short write that reports success counts as a failure.
    if (SUCCEEDED(hr) && written != bytes.size()) hr = E_FAIL;
    return hr;
}

// The whole stream, or "<error>" when it does not open or read.
inline std::string readStream(IStorage* storage, const char16_t* name) {
    IStream* stream = nullptr;
    if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)))
        return "<error>";
    std::string out;
    // 303 bytes take 43 full reads, one of 2 bytes and a last one of 0.
    char piece[7];  // small, so reads end inside the stream
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(piece, sizeof piece, &got))) {
            // Drops what was read so far, so a partial stream cannot pass for a whole one.
            out = "<error>";
            break;
        }
        // The end is a successful read of no bytes.
        if (got == 0) break;
        out.append(piece, got);
    }
    stream->Release();
    return out;
}

}  // namespace storage_test
