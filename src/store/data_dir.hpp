#pragma once
// Where the store keeps its files: KESTRELIX_DATA_DIR when it names something, otherwise the
// user's per-user application-data folder for the application identifier.
#include <filesystem>

#include "model/app_error.hpp"
#include "util/product.hpp"

namespace kx {

inline constexpr const char* kDataDirVariable = "KESTRELIX_DATA_DIR";

// The data directory; nothing is created. Fails when the platform gives no application-data folder.
Result<std::filesystem::path> data_dir();
// The data directory after creating it with every missing parent.
Result<std::filesystem::path> ensure_data_dir();
// That directory, named already, made with every missing parent; reads no environment.
Result<std::filesystem::path> make_data_dir(const std::filesystem::path& dir);

}  // namespace kx
