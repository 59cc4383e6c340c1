#include "commands/file_commands.hpp"

#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "store/atomic_write.hpp"
#include "util/file.hpp"
#include "util/path_text.hpp"
#include "util/product.hpp"
#include "util/result.hpp"
#include "util/unicode.hpp"

namespace kx::commands {
namespace {

namespace fs = std::filesystem;

// The chosen path, none when cancelled, or why the dialog gave no answer at all.
using DialogAnswer = TextResult<std::optional<std::string>>;

std::string too_big(std::uint64_t bytes) {
  return fmt::format("this file is {} bytes: an export is at most {}", bytes, kImportLimit);
}

// Paths cross the shell as UTF-8 text on every platform.
fs::path path_from_text(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The coroutine's side of one dialog: completed once, by the shell's answer or, when the shell
// drops every copy of its callback without answering, by kDialogLost; resumed on its own pool.
template <class Handler>
class DialogCompletion {
 public:
  explicit DialogCompletion(Handler handler) : handler_(std::move(handler)) {}
  ~DialogCompletion() { complete(fail(kDialogLost)); }
  DialogCompletion(const DialogCompletion&) = delete;
  DialogCompletion& operator=(const DialogCompletion&) = delete;

  void complete(DialogAnswer answer) {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return;
      handler.emplace(std::move(*handler_));
      handler_.reset();
    }
    auto executor = asio::get_associated_executor(*handler);
    asio::post(executor, [h = std::move(*handler), a = std::move(answer)]() mutable { std::move(h)(std::move(a)); });
  }

 private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

// Shows one dialog and waits for it without holding a thread.
Task<DialogAnswer> show_dialog(FileDialogs& dialogs, bool save, FileDialogRequest request) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(DialogAnswer)>(
      [&dialogs, save](auto handler, FileDialogRequest request) {
        auto completion = std::make_shared<DialogCompletion<decltype(handler)>>(std::move(handler));
        DialogDone done = [completion](std::optional<std::string> path) { completion->complete(std::move(path)); };
        try {
          if (save) dialogs.save_file(std::move(request), std::move(done));
          else dialogs.open_file(std::move(request), std::move(done));
        } catch (const std::exception& e) {
          completion->complete(fail(e.what()));
        }
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace

DialogFilter project_file_filter() { return {fmt::format("{} project", kProductName), {"json"}}; }

Task<Result<std::optional<std::string>>> export_project_to_file(AppHandle app, AppState& state, std::string id) {
  struct Taken {
    std::string name;
    std::string text;
  };
  // The text written is the one taken now, whatever changes while the dialog is open.
  Taken taken = KX_CO_TRY(state.with_store([&](ProjectStore& store) -> Result<Taken> {
    Project project = KX_TRY(store.get_project(id));
    std::string text = KX_TRY(store.export_project(id));
    return Taken{std::move(project.name), std::move(text)};
  }));
  FileDialogRequest request{std::string(kExportTitle), project_file_filter(),
                            fmt::format("{}.kestrelix.json", taken.name)};
  DialogAnswer chosen = co_await show_dialog(app.dialogs, true, std::move(request));
  if (!chosen) co_return fail(ErrorCode::Failed, std::move(chosen.error()));
  if (!*chosen) co_return std::optional<std::string>();
  fs::path path = path_from_text(**chosen);
  KX_CO_TRY(write_file_atomic(path, taken.text));
  co_return std::optional<std::string>(path_text(path.filename()));
}

Task<Result<std::optional<Project>>> import_project_from_file(AppHandle app, AppState& state) {
  FileDialogRequest request{std::string(kImportTitle), project_file_filter(), {}};
  DialogAnswer chosen = co_await show_dialog(app.dialogs, false, std::move(request));
  if (!chosen) co_return fail(ErrorCode::Failed, std::move(chosen.error()));
  if (!*chosen) co_return std::optional<Project>();
  std::string text = KX_CO_TRY(read_import_file(path_from_text(**chosen)));
  Project project = KX_CO_TRY(state.with_store([&](ProjectStore& store) { return store.import_project(text); }));
  co_return std::optional<Project>(KX_CO_TRY(state.fill_secret_flags(std::move(project))));
}

#ifdef _WIN32
Result<std::string> read_import_file(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec) return fail(ErrorCode::Failed, os_text(ec));
  if (!fs::is_regular_file(status))
    return fail(ErrorCode::InvalidInput, fmt::format("{} is not a regular file", path_text(path)));
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(ErrorCode::Failed, os_text(ec));
  if (size > kImportLimit) return fail(ErrorCode::InvalidInput, too_big(size));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(ErrorCode::InvalidInput, fmt::format("could not open {}", path_text(path)));
  std::string bytes(kImportLimit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return fail(ErrorCode::InvalidInput, fmt::format("could not read {}", path_text(path)));
  std::size_t got = static_cast<std::size_t>(in.gcount());
  if (got > kImportLimit) return fail(ErrorCode::InvalidInput, too_big(got));
  bytes.resize(got);
  if (!is_valid_utf8(bytes)) return fail(ErrorCode::InvalidInput, std::string(kNotUtf8));
  return bytes;
}
#else
Result<std::string> read_import_file(const fs::path& path) {
  auto os_error = [](int code) { return os_text(std::error_code(code, std::generic_category())); };
  auto check_metadata = [&](const struct stat& st) -> Status {
    if (!S_ISREG(st.st_mode))
      return fail(ErrorCode::InvalidInput, fmt::format("{} is not a regular file", path_text(path)));
    if (static_cast<std::uint64_t>(st.st_size) > kImportLimit)
      return fail(ErrorCode::InvalidInput, too_big(static_cast<std::uint64_t>(st.st_size)));
    return {};
  };
  struct stat st {};
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A file whose metadata can be read but that cannot be opened (no read permission) is a
    // file that cannot be read, not a failure of the machine.
    int open_error = errno;
    if (::stat(path.c_str(), &st) != 0) return fail(ErrorCode::Failed, os_error(errno));
    KX_TRY(check_metadata(st));
    return fail(ErrorCode::InvalidInput, os_error(open_error));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return fail(ErrorCode::Failed, os_error(errno));
  KX_TRY(check_metadata(st));
  // One byte past the limit tells a file that grew since its size was read.
  std::string bytes(kImportLimit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorCode::InvalidInput, os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kImportLimit) return fail(ErrorCode::InvalidInput, too_big(got));
  bytes.resize(got);
  if (!is_valid_utf8(bytes)) return fail(ErrorCode::InvalidInput, std::string(kNotUtf8));
  return bytes;
}
#endif

}  // namespace kx::commands
