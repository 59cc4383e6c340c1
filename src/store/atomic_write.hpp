#pragma once
// Replaces a file so that readers and crashes see either the old file or the complete new one;
// and the one form of the store's file errors.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "model/app_error.hpp"

namespace kx {

// Where write_file_atomic stages a target: ".{name}.tmp" in the target's folder ("." when the
// target names no folder). Nothing when the target has no file name: it is empty, a root, ends in
// "..", or its name is not valid Unicode. A trailing separator or "." components do not hide the
// name ("a/b/" and "a/b/." both name "b").
std::optional<std::filesystem::path> atomic_temp_path(const std::filesystem::path& target);
// The file name whose temporary file a name is (".{name}.tmp" gives "{name}"); none for any other name.
std::optional<std::string_view> staged_target_name(std::string_view temp_name);

// The failed error of a file operation: "could not {action} {path}: {reason}", for example
// "could not create /d/runs: Permission denied".
std::unexpected<AppError> could_not(std::string_view action, const std::filesystem::path& path,
                                    std::string_view reason);

// Writes the bytes to the temporary file, flushes them to the disk and renames the file onto the
// target, with up to five tries 20, 40, 60, 80 and 100 ms apart. A failed write or flush leaves the
// temporary file for the next write to reuse; after the fifth failed rename it is removed.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);
// The same for bytes made piece by piece, so that the whole text is never held at once: next gives
// each piece in turn (it may reuse its buffer), and an empty piece once there are no more.
Status write_file_atomic(const std::filesystem::path& target, const std::function<std::string_view()>& next);

}  // namespace kx
