// Sentences for the result codes kmm reports, so that a person reads what happened, not a number.
#pragma once

#include <host/types.h>

#include <cstdint>
#include <string>

namespace kmm_tool {

// A library result code (RC_): "K_MMLoad: the file or data is not in a usable format (-9)".
std::string resultSentence(const char* call, int32_t code);
// An AVIFile layer result (AVIERR_ and other HRESULTs).
std::string aviErrorSentence(const char* call, HRESULT hr);
// An imaging kernel result (KR_).
std::string kernelSentence(const char* call, int32_t code);

// What a library result code means, in words: "the file or data is not in a usable format".
std::string resultCause(int32_t code);

// Why a movie file cannot be opened, as the cause of "kmm: cannot open FILE: CAUSE": the file is
// missing or unreadable ("no such file or directory"), a folder, or not an AVI file ("not an AVI
// file (only graph mode opens it)"). For a file that looks like an AVI
// file, `otherwise` is the cause.
std::string openProblem(const char* path, const std::string& otherwise);
// openProblem with the meaning of K_MMLoad's result as the cause for a file that looks like AVI.
std::string loadProblem(const char* path, int32_t loadResult);

// An errno value in words, lower case as in the middle of a sentence.
std::string systemCause(int error);

// "1 stream", "2 streams", "0 streams".
std::string countOf(long count, const char* one, const char* many);

}  // namespace kmm_tool
