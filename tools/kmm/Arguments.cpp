/*
 * Parses whole decimal numbers within a range and removes option-and-value pairs from argc and
 * argv, keeping the other arguments in order.
 */
#include "Arguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kmm_tool {

bool readNumber(const char* text, long low, long high, long* value) {
    if (!text || !*text) return false;
    // strtol alone takes leading blanks and a sign; a frame is written as digits.
    for (const char* c = text; *c; ++c)
        if ((*c < '0' || *c > '9') && !(c == text && *c == '-')) return false;
    errno = 0;
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    // A lone "-" passes the loop above, but strtol converts nothing and leaves end on it.
    if (errno != 0 || *end != '\0' || number < low || number > high) return false;
    *value = number;
    return true;
}

// An absent option also returns true, leaving value as the caller set it.
bool takeNumberOption(int& argc, char** argv, const char* name, long low, long high, long* value) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) != 0) continue;
        if (i + 1 >= argc || !readNumber(argv[i + 1], low, high, value)) return false;
        for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
        argc -= 2;
        return true;
    }
    return true;
}

}  // namespace kmm_tool
