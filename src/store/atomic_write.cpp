#include "store/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "util/path_text.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPrefix = ".";
constexpr std::string_view kTempSuffix = ".tmp";

std::string os_error(int err) { return std::system_category().message(err); }

// Closes on every path out of the write.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Close errors can report data that never reached the disk, so they count.
  int close_now() {
    int rc = ::close(fd);
    fd = -1;
    return rc == 0 || errno == EINTR ? 0 : errno;
  }
};

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left < SSIZE_MAX ? left : SSIZE_MAX);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // a regular file never takes nothing; do not spin
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::unexpected<AppError> could_not(std::string_view action, const fs::path& path, std::string_view reason) {
  return fail(ErrorCode::Failed, fmt::format("could not {} {}: {}", action, path_text(path), reason));
}

std::optional<fs::path> atomic_temp_path(const fs::path& target) {
  // The components after the root, without "." and the empty one that a trailing separator leaves.
  std::vector<fs::path> parts;
  for (const auto& part : target.relative_path()) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  auto name = path_utf8(parts.back());
  if (!name) return std::nullopt;
  fs::path folder = target.root_path();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder /= parts[i];
  if (folder.empty()) folder = ".";
  return folder / fs::path(std::string(kTempPrefix) + parts.back().native() + std::string(kTempSuffix));
}

std::optional<std::string_view> staged_target_name(std::string_view temp_name) {
  if (temp_name.size() <= kTempPrefix.size() + kTempSuffix.size() || !temp_name.starts_with(kTempPrefix) ||
      !temp_name.ends_with(kTempSuffix))
    return std::nullopt;
  return temp_name.substr(kTempPrefix.size(), temp_name.size() - kTempPrefix.size() - kTempSuffix.size());
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  bool given = false;
  return write_file_atomic(target, [&]() -> std::string_view { return std::exchange(given, true) ? "" : bytes; });
}

Status write_file_atomic(const fs::path& target, const std::function<std::string_view()>& next) {
  auto temp = atomic_temp_path(target);
  if (!temp) return fail(ErrorCode::Failed, fmt::format("{} has no file name", path_text(target)));

  {
    Fd file;
    // O_NOFOLLOW: a link planted at the temporary name must not redirect the write elsewhere.
    file.fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file.fd < 0) return could_not("create", *temp, os_error(errno));
    for (std::string_view piece = next(); !piece.empty(); piece = next())
      if (int err = write_all(file.fd, piece)) return could_not("write", *temp, os_error(err));
    if (int err = sync_fd(file.fd)) return could_not("flush", *temp, os_error(err));
    if (int err = file.close_now()) return could_not("flush", *temp, os_error(err));
  }

  int last_error = 0;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (::rename(temp->c_str(), target.c_str()) == 0) return {};
    last_error = errno;
    // Another program (a virus scanner, an indexer) may hold the target for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
  }
  ::unlink(temp->c_str());
  return fail(ErrorCode::Failed,
              fmt::format("could not rename {} to {}: {}", path_text(*temp), path_text(target), os_error(last_error)));
}

}  // namespace kx
