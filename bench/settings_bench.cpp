// Settings through ConfigManager and the file store: a save writes and syncs the whole file.

#include <benchmark/benchmark.h>

#include "app/config.hpp"
#include "platform/common/file_store.hpp"
#include "support/temp_dir.hpp"

namespace quillmere {
namespace {

AppHandle app_with_file_store(const std::filesystem::path& dir) {
  auto app = std::make_shared<App>();
  app->services.stores = std::make_shared<FileStoreService>(dir);
  return AppHandle(app);
}

void BM_SettingsSaveThenLoad(benchmark::State& state) {
  quillmere::test::TempDir dir;
  auto app = app_with_file_store(dir.path());
  auto settings = AppSettings::defaults();
  for (auto _ : state) {
    settings.auto_paste = !settings.auto_paste;
    auto saved = ConfigManager::save(app, settings);
    auto loaded = ConfigManager::load(app);
    if (!saved || !loaded || *loaded != settings) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_SettingsSaveThenLoad)->Unit(benchmark::kMicrosecond);

void BM_SettingsLoad(benchmark::State& state) {
  quillmere::test::TempDir dir;
  auto app = app_with_file_store(dir.path());
  if (!ConfigManager::save(app, AppSettings::defaults())) state.SkipWithError("save failed");
  for (auto _ : state) benchmark::DoNotOptimize(ConfigManager::load(app));
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmere
