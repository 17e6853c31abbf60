// Reading an AVI file's structure: the RIFF 'AVI ' form and any OpenDML 'AVIX' extensions, the
// header list, and the chunks of every stream from the best index the file has (OpenDML
// indexes, then idx1, else a walk of the 'movi' lists).
#pragma once

#include <host/types.h>

#include "avi/AviModel.h"
#include "avi/FileIo.h"

namespace host::vfw {

// AVIERR_BADFORMAT: not an AVI file, or its structure is impossible. AVIERR_FILEREAD: the file
// ends inside its headers, or reading fails. A file cut short inside its data opens with the
// chunks that are there.
HRESULT readAviFile(const PosixFile& file, FileModel& model);

}  // namespace host::vfw
