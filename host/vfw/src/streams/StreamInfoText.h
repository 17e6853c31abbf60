// The names in stream and file information records: UTF-8 inside the layer and in the A
// records, UTF-16 in the W records the interfaces use.
#pragma once

#include <host/avifile.h>

#include <string>

namespace host::vfw {

// Into a terminated field of 64 characters, cut at a whole character.
void textToWide(const std::string& text, WCHAR (&out)[64]);
void textToNarrow(const std::string& text, char (&out)[64]);
std::string wideToText(const WCHAR* text, size_t max);

void streamInfoToNarrow(const AVISTREAMINFOW& in, AVISTREAMINFOA& out);
void streamInfoToWide(const AVISTREAMINFOA& in, AVISTREAMINFOW& out);
void fileInfoToNarrow(const AVIFILEINFOW& in, AVIFILEINFOA& out);

}  // namespace host::vfw
