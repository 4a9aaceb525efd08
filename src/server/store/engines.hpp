#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "server/store/database.hpp"

// The two engines' connections, for open_database.
namespace store {

Result<std::unique_ptr<Database>> open_sqlite(const std::filesystem::path& path, Use use);
Result<std::unique_ptr<Database>> open_postgres(const std::string& connection);

}  // namespace store
