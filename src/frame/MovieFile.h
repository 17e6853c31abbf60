// Which file on disk an edit-mode movie reads its streams from, so that a save can tell when it
// replaces that very file (by any of its names) and the movie must move to the new one.
#pragma once

#include <krvid10n.h>

namespace kmm {

// Notes the file `path` names now as the handle's own. Any thread; each handle is kept apart.
void rememberMovieFile(const MovieHandle* handle, const char* path);
// Drops what is noted for the handle. Any thread.
void forgetMovieFile(const MovieHandle* handle);
// True when `path` names the file noted for the handle (the same file, not merely the same
// name: a file put in its place since then is another file). Any thread.
bool isMovieFile(const MovieHandle* handle, const char* path);

}  // namespace kmm
