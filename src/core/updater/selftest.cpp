#include "core/updater/selftest.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <memory>

#include "core/updater/download.hpp"
#include "core/updater/update_check.hpp"
#include "core/updater/update_folder.hpp"
#include "runtime/runtime.hpp"
#include "util/format.hpp"
#include "util/private_file.hpp"
#include "util/text.hpp"
#include "util/version.hpp"

namespace vantrel::updater {
namespace {

void line(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\n');
}

// lstat does not follow a symlink, so a link would be reported with its own size. A reported 0
// means an empty file or a failed lookup.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

// The report ends at the first failure, so its last marker tells how far the run came.
std::string update_selftest(const UpdateContext& context, std::string_view current) {
  std::string report;
  auto check = check_update(context, current);
  if (!check) {
    line(report, "CHECK_FAILED");
    line(report, check.error().message);
    return report;
  }
  const UpdateInfo& info = check->info;
  line(report, "CHECK_OK");
  line(report, format_text("current={}", info.current));
  line(report, format_text("latest={}", info.latest));
  line(report, format_text("has_update={}", info.has_update));
  line(report, format_text("portable={}", info.portable));
  line(report, format_text("url={}", info.url));
  line(report, format_text("sha256={}", info.sha256));
  line(report, format_text("size={}", info.size));
  if (!info.has_update) {
    line(report, "NO_UPDATE");
    return report;
  }
  // Fetches from the manifest's own URL, while the report above shows the one without user
  // information.
  auto package = download_update(context, check->package.fetch_url, check->package.sha256,
                                 check->package.size);
  if (!package) {
    line(report, "DOWNLOAD_FAILED");
    line(report, package.error().message);
    return report;
  }
  line(report, "DOWNLOAD_OK");
  // A path is raw bytes on Linux; decoding keeps the report valid UTF-8, though an invalid byte
  // then shows as a replacement character.
  line(report, decode_utf8_lossy(package->string()));
  line(report, std::to_string(file_size_or_zero(*package)));
  return report;
}

}  // namespace vantrel::updater

namespace vantrel {

int run_update_selftest(const SelftestOptions& options) {
  const std::string version = options.version.empty() ? std::string(kAppVersion) : options.version;
  std::string report;
  {
    Runtime runtime(std::make_shared<SystemClock>(),
                    Runtime::Options{.workers = 1, .blocking_threads = 1});
    std::promise<std::string> done;
    std::future<std::string> result = done.get_future();
    runtime.spawn([&] { done.set_value(updater::update_selftest(options.context, version)); });
    report = result.get();
  }
  // The report's place depends on the environment, so it is told on
  // standard error; a report that could not be written is not named.
  if (auto folder = updater::open_update_folder(options.context)) {
    if (write_private_file_at(folder->dir.get(), updater::kSelftestReportName, report)) {
      const std::string where = (folder->path / updater::kSelftestReportName).string() + "\n";
      std::fwrite(where.data(), 1, where.size(), stderr);
      std::fflush(stderr);
    }
  }
  return 0;
}

}  // namespace vantrel
