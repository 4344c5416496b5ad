#include <windows.h>

#include <cstdint>
#include <string>

#include "settings/durable_file.h"

namespace {
// Names already taken (another save's file, or one a crash left) are skipped this many times
// before the directory counts as taking no new file.
constexpr int temporaryNameAttempts = 100;

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::wstring widened(const char* text) {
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
  DWORD length = GetFinalPathNameByHandleW(file, &target[0], MAX_PATH, FILE_NAME_NORMALIZED);
  if (length >= MAX_PATH) {
    target.resize(length + 1);
    length = GetFinalPathNameByHandleW(file, &target[0], length + 1, FILE_NAME_NORMALIZED);
  }
  CloseHandle(file);
  if (length == 0 || length >= target.size()) return path;
  target.resize(length);
  return target;
}

bool writeAll(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(content.size());
    if (!WriteFile(file, content.data(), chunk, &written, nullptr) || written == 0) return false;
    content.remove_prefix(written);
  }
  return true;
}

std::error_code flushAndClose(HANDLE file, bool written) {
  std::error_code error;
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
  return flushAndClose(file, writeAll(file, content) && SetEndOfFile(file));
}
// Letters for a temporary file's name that another process, or this one a moment ago, is
// unlikely to have used; CREATE_NEW makes sure.
std::wstring uniqueSuffix() {
  static std::uint64_t calls;
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  std::uint64_t bits = static_cast<std::uint64_t>(counter.QuadPart) ^
                       (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
                       (++calls * 0x9E3779B97F4A7C15u);
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;  // spread the counter's low bits
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
  static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring suffix;
  for (int i = 0; i < 10; ++i, bits /= 36) suffix += letters[bits % 36];
  return suffix;
}

// A new file of this save's own beside `target`: two clients saving at once (or a file left
// by one that crashed) never share it. INVALID_HANDLE_VALUE when none can be made.
HANDLE createTemporary(const std::wstring& target, DWORD attributes, std::wstring& temporary) {
  for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
    temporary = target + L".tmp-" + uniqueSuffix();
    HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}
}  // namespace

std::error_code replaceFileContent(const char* path, std::string_view content) {
  const std::wstring target = resolvedPath(widened(path));
  // The attributes a user may have set on the file (hidden, say) go over with it.
  const DWORD old = GetFileAttributesW(target.c_str());
  const DWORD kept = old == INVALID_FILE_ATTRIBUTES
                         ? 0
                         : old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);

  std::wstring temporary;
  HANDLE file = createTemporary(target, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, temporary);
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
