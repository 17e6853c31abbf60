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

}  // namespace kmm_tool
