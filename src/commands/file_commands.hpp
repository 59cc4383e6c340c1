#pragma once
// The two commands that move a project between the store and a file the user picks in a native
// dialog. The dialogs are awaited with no lock held; the export takes the store lock once before
// its dialog (the text written is the one taken then), the import once after the file was read.
// Both run on the run time's blocking pool: the import's read blocks its thread.
//
// The import opens the chosen file without blocking and reads only a regular file, and at most
// one byte more than an export may have, so that a FIFO, a device or a file that grows while it
// is read can neither hang the command nor make it read without end.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "commands/shell_port.hpp"
#include "model/app_error.hpp"
#include "model/project.hpp"
#include "util/runtime.hpp"

namespace kx::commands {

inline constexpr std::size_t kImportLimit = 1'048'576;
inline constexpr std::string_view kExportTitle = "Export project";
inline constexpr std::string_view kImportTitle = "Import project";
inline constexpr std::string_view kNotUtf8 = "this file is not UTF-8 text";
inline constexpr std::string_view kDialogLost = "the file dialog ended without an answer";

// "Kestrelix project" with the extension json.
DialogFilter project_file_filter();

// The name of the file written, or none when the dialog was cancelled.
Task<Result<std::optional<std::string>>> export_project_to_file(AppHandle app, AppState& state, std::string id);
// The new project, or none when the dialog was cancelled.
Task<Result<std::optional<Project>>> import_project_from_file(AppHandle app, AppState& state);

// The text of an export file: only a regular file, at most kImportLimit bytes, UTF-8.
Result<std::string> read_import_file(const std::filesystem::path& path);

}  // namespace kx::commands
