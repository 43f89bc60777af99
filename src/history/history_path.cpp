#include "history/history_path.hpp"

#include <system_error>

#include "platform/framework.hpp"

namespace quillmere {

std::filesystem::path get_history_db_path(const AppHandle& app) {
  std::filesystem::path dir = app.framework().app_data_dir();
  if (dir.empty()) {
    std::error_code ignored;
    dir = std::filesystem::temp_directory_path(ignored);
  }
  return dir / "history.db";
}

}  // namespace quillmere
