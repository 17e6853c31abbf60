// Reading kmm's arguments strictly: "12x" or "" is not a number.
#pragma once

namespace kmm_tool {

// True when text is a whole decimal number from low to high; value then holds it.
bool readNumber(const char* text, long low, long high, long* value);

// Finds "--NAME N" among argv[first..argc-1], removing both from the list (argc shrinks). Returns
// false when the option is present but its value is missing or not a number in [low, high].
bool takeNumberOption(int& argc, char** argv, const char* name, long low, long high, long* value);

}  // namespace kmm_tool
