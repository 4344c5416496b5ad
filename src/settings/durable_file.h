#pragma once
// Replacing the whole content of a small file so that a crash or a full disk never leaves it
// torn, and never doing worse than writing it in place.

#include <string_view>
#include <system_error>

// Stores `content` as the whole file at `path`: written to a temporary file beside it (beside
// its target when `path` is a symbolic link, which stays one), flushed to the disk and renamed
// over it, the file keeping its permissions. The temporary file is new and of this save's own
// (a name not taken yet, created exclusively), so two clients saving at once never write into
// each other's, and the file is always one save or the other; it is removed when the save
// fails. When the directory takes no new file (the temporary file cannot be made, or the
// rename is refused) the file is written in place. Returns the system's reason when the
// content could not be stored; the old file is then left as it was, except after an in-place
// write that failed half-way.
std::error_code replaceFileContent(const char* path, std::string_view content);
