// The structure of an AVI file read through an IAsyncReader: each stream's header, format and
// data chunks. The chunks come from the streams' OpenDML indexes (an 'indx' super-index naming
// the 'ix##' index of each RIFF part) when every stream has one; else from the idx1 index, or a
// walk of the first 'movi' list, followed by a walk of the 'movi' lists of the AVIX parts that
// extend the file past its first RIFF. Chunks that lie past the end of a cut file are left out.
#pragma once

#include <host/strmif.h>

#include <cstdint>
#include <vector>

struct AviChunk {
    LONGLONG offset;  // of the data, past the chunk's header
    DWORD size;
    bool key;
    LONGLONG firstSample;  // the stream's sample (frame, or block for fixed-size samples) it starts
};

struct AviStreamStructure {
    DWORD fccType = 0;
    DWORD fccHandler = 0;
    DWORD scale = 1;
    DWORD rate = 1;
    DWORD start = 0;
    DWORD suggestedBufferSize = 0;
    DWORD sampleSize = 0;
    std::vector<BYTE> format;
    std::vector<AviChunk> chunks;
    LONGLONG sampleCount = 0;
    DWORD largestChunk = 0;
    std::vector<LONGLONG> indexChunks;  // where the stream's 'ix##' chunks are, from its 'indx'

    // 100-ns units of the stream's sample n.
    REFERENCE_TIME timeOf(LONGLONG sample) const;
    // The index of the chunk holding the sample at time t (the last one for a time past the end),
    // moved back to a key chunk when key is set.
    size_t chunkAt(REFERENCE_TIME time, bool key) const;
    REFERENCE_TIME duration() const { return timeOf(sampleCount); }
};

// VFW_E_INVALID_FILE_FORMAT when the reader's data is not an AVI file or its headers are cut or
// impossible; a read failure's code otherwise.
HRESULT readAviStructure(IAsyncReader* reader, std::vector<AviStreamStructure>* streams);
