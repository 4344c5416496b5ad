/*
 * Replaces a file's content on Windows by writing the bytes to a sibling ".tmp" file, flushing it
 * to disk and then moving it over the target, so that a failure before the move leaves the old
 * file as it was. The path is widened from the ANSI code page and, when it names a symbolic link,
 * resolved to the final file, so the link itself is not replaced. When the temporary cannot be
 * created or moved, the content is written straight into the target instead. Errors come back as
 * system-category codes taken from GetLastError.
 */
#include <string>

#include "platform/durable_file.h"
#include "platform/window_services.h"  // windows.h

namespace {
std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::wstring widened(const char* text) {
  // The first call asks for the length including the terminator and the second fills the buffer;
  // if the first call fails, length is 0, the string gets one character and ends empty after the
  // resize.
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
  wide.resize(wide.size() - 1);
  return wide;
}

// The file that a name stands for: the target of a symbolic link, else the name.
std::wstring resolvedPath(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return path;
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  std::wstring target(MAX_PATH, L'\0');
  // When the buffer is too small the call returns the size needed including the terminator, and on
  // success the length without it, hence the second try with length + 1.
  DWORD length = GetFinalPathNameByHandleW(file, &target[0], MAX_PATH, FILE_NAME_NORMALIZED);
  if (length >= MAX_PATH) {
    target.resize(length + 1);
    length = GetFinalPathNameByHandleW(file, &target[0], length + 1, FILE_NAME_NORMALIZED);
  }
  CloseHandle(file);
  // Zero means failure, and a length not below the buffer size means the path grew between the
  // calls: in both cases the name is used as given.
  if (length == 0 || length >= target.size()) return path;
  target.resize(length);
  return target;
}

bool writeAll(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(content.size());
    // WriteFile may write fewer bytes than asked, so the loop goes on with the rest, and a write
    // of zero bytes counts as failure so that the loop cannot spin forever.
    if (!WriteFile(file, content.data(), chunk, &written, nullptr) || written == 0) return false;
    content.remove_prefix(written);
  }
  return true;
}

std::error_code flushAndClose(HANDLE file, bool written) {
  std::error_code error;
  // With a failed write the flush is skipped and the error from that step is kept; the handle is
  // closed in every case, and a failed close is reported only when nothing failed before.
  if (!written || !FlushFileBuffers(file)) error = lastError();
  if (!CloseHandle(file) && !error) error = lastError();
  return error;
}

// The new content over the old one, then cut to its length: a failed write leaves no empty
// file.
std::error_code writeInPlace(const std::wstring& path, std::string_view content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  // SetEndOfFile runs only after a full write and cuts the old bytes past the new length: 10 new
  // bytes over a 25-byte file leave a 10-byte file.
  return flushAndClose(file, writeAll(file, content) && SetEndOfFile(file));
}
}  // namespace

std::error_code replaceFileContent(const char* path, std::string_view content) {
  const std::wstring target = resolvedPath(widened(path));
  const std::wstring temporary = target + L".tmp";
  // The attributes a user may have set on the file (hidden, say) go over with it.
  const DWORD old = GetFileAttributesW(target.c_str());
  const DWORD kept = old == INVALID_FILE_ATTRIBUTES
                         ? 0
                         : old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);

  // Share mode 0 keeps other processes out of the temporary while it is written, and CREATE_ALWAYS
  // overwrites a ".tmp" file already there.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return writeInPlace(target, content);
  if (const std::error_code error = flushAndClose(file, writeAll(file, content))) {
    DeleteFileW(temporary.c_str());  // a full disk, say: the old file stays as it was
    return error;
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary.c_str());
    return writeInPlace(target, content);
  }
  return {};
}
