// Containers told by their first bytes: the signatures taken, the look-alikes left to the probe,
// and heads cut short.
#include "demux/ContainerSignature.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::demux::containerBySignature;

// Takes ints so that values such as 0xDF need no cast at each call, and appends them one at a time
// so that zero bytes stay in the string.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// An EBML header with the given document type, as muxers write it.
std::string ebml(const std::string& docType) {
    std::string head = bytes(
        {0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42, 0x82});
    // One length byte: the top bit says the length fits in this byte and the rest hold it, so
    // "matroska", 8 letters, gives 0x88. The scheme holds only for short types. This byte is the
    // 16th, so the case cut to 18 bytes keeps just "ma" of the type.
    head += static_cast<char>(0x80 | docType.size());
    return head + docType + bytes({0x42, 0x87, 0x81, 0x04});
}

// Heads with zero bytes are built with an explicit length, as a plain literal would end at its
// first zero. The literals break before "ftyp" because its f is a hex digit and would be read as
// part of the \x escape.
TEST(ContainerSignatureTest, TellsTheCommonContainersAndLeavesTheRestToTheProbe) {
    struct Case {
        const char* what;
        std::string head;
        const char* expected;  // null: the probe decides
    } cases[] = {
        {"mp4",
         std::string("\0\0\0\x20"
                     "ftypisom\0\0\x02\0",
                     16),
         "mov"},
        {"quicktime",
         std::string("\0\0\0\x14"
                     "ftypqt  \0\0\0\0",
                     16),
         "mov"},
        {"jpeg 2000 picture",
         std::string("\0\0\0\x14"
                     "ftypjp2 \0\0\0\0",
                     16),
         nullptr},
        {"heif picture",
         std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0",
                     16),
         nullptr},
        {"moov first",
         std::string("\0\0\0\x20"
                     "moov",
                     8),
         nullptr},
        {"matroska", ebml("matroska"), "matroska"},
        {"webm", ebml("webm"), "matroska"},
        {"other ebml", ebml("dvdtest"), nullptr},
        {"ebml cut short", ebml("matroska").substr(0, 18), nullptr},
        {"avi",
         std::string("RIFF\x10\0\0\0"
                     "AVI LIST",
                     16),
         "avi"},
        {"wave",
         std::string("RIFF\x10\0\0\0"
                     "WAVEfmt ",
                     16),
         "wav"},
        {"other riff",
         std::string("RIFF\x10\0\0\0"
                     "RMIDdata",
                     16),
         nullptr},
        {"ogg", std::string("OggS\0\x02", 6), "ogg"},
        {"ogg of a later version", std::string("OggS\x01\x02", 6), nullptr},
        {"flac", std::string("fLaC\0\0\0\x22", 8), "flac"},
        {"mpeg transport", std::string("\x47\x40\0\x10", 4), nullptr},
        {"text", "hello, world", nullptr},
        {"empty", "", nullptr},
        {"ftyp cut short",
         std::string("\0\0\0\x20"
                     "ftyp",
                     8),
         nullptr},
    };
    for (const Case& c : cases) {
        const char* name =
            containerBySignature(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size());
        // A null expectation needs its own branch, since it compares pointers, not text. The
        // message there streams the name only when the check fails, which is when it is not null.
        if (c.expected)
            EXPECT_STREQ(name, c.expected) << c.what;
        else
            EXPECT_EQ(name, nullptr) << c.what << " gave " << name;
    }
    // A null pointer with a length that is not zero has to be turned away before a byte is read;
    // the "empty" case above has a valid pointer and length 0.
    EXPECT_EQ(containerBySignature(nullptr, 16), nullptr);
}

}  // namespace
