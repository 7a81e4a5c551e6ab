#include "core/updater/install.hpp"

#include "core/updater/download.hpp"
#include "core/updater/handover.hpp"
#include "texts.hpp"
#include "util/text.hpp"

namespace vantrel::updater {

Result<void> install_update(const UpdateContext& context, const LastOffer& offers,
                            const InstallRequest& request, const std::filesystem::path& shell) {
  const std::optional<UpdateOffer> offer = offers.get();
  if (!offer || offer->url != request.url || offer->sha256 != request.sha256 ||
      offer->size != request.size || offer->portable != request.portable) {
    return fail(std::string(texts::kUpdateNotOffered));
  }
  // A portable package suits a portable folder only, and an installer
  // package the per-user installation only. (A blank URL is the download's
  // own refusal.)
  if (!trim_unicode(offer->fetch_url).empty()) {
    if (offer->portable && offer->kind == PackageKind::kInstaller) {
      return fail(std::string(texts::kUpdateInstallerForPortable));
    }
    if (!offer->portable && offer->kind == PackageKind::kPortable) {
      return fail(std::string(texts::kUpdatePortableForInstalled));
    }
  }
  auto package = download_update(context, offer->fetch_url, offer->sha256, offer->size);
  if (!package) return std::unexpected(package.error());
  auto executable = executable_path(context);
  if (!executable) return std::unexpected(executable.error());
  auto plan = install_plan(context, offer->kind, *executable);
  if (!plan) return std::unexpected(plan.error());
  return start_update_script(*package, *plan, shell, context.own_env_names);
}

}  // namespace vantrel::updater
