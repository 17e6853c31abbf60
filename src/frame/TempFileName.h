// Temporary file names for movies and recordings: "KR" names in the temporary folder with their own
// three-letter extension.
#pragma once

#include <host/kernel.h>

namespace kmm {

// Writes into `name` a temporary name made by GetTempFileNameA (prefix "KR") in the temporary
// folder, with the last three characters replaced by `extension` (three characters). The
// placeholder file the system makes is deleted again. The name is one that no file bears now,
// so an earlier recording with the same number is never overwritten. False when no name can be
// made.
bool makeTempFileName(const char* extension, char (&name)[MAX_PATH]);

// The same in `folder` instead of the temporary folder.
bool makeTempFileNameIn(const char* folder, const char* extension, char (&name)[MAX_PATH]);

// The same with another name prefix than "KR" (saved graphs take "K_").
bool makeTempFileName(const char* prefix, const char* extension, char (&name)[MAX_PATH]);
bool makeTempFileNameIn(const char* folder, const char* prefix, const char* extension,
                        char (&name)[MAX_PATH]);

}  // namespace kmm
