/*
 * Opens configured remotes through the engine and keeps track of disks still being created. An
 * open reads the remote's type, finds the backend, redirects token refreshes for link types, and
 * only then asks the engine for the file system. The redirection replaces the backend's open
 * function once, and the replacement calls the one before it. New pending disks go both into a
 * single latest-disk slot and into a table by name, each with its own lock.
 */
#include "rclone_fs/client/cloud_disk_store/store.h"

#include <fmt/core.h>

#include <array>

#include "platform/settings.h"
#include "platform/stop.h"
#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/engine.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

constexpr std::array<const char*, 6> kLinkTypes = {"box",    "dropbox", "onedrive",
                                                   "pcloud", "drive",   "yandex"};
constexpr const char* kTokenUrlMark = "token_url redirection";

}  // namespace

std::shared_ptr<CloudDiskStore> New(const std::string& path) {
  engine::Initialise();
  if (Error err = engine::SetConfigPath(path); !err.ok()) platform::Stop(err.text());
  std::map<CloudDiskType, std::string> urls;
  // A type without a configured address still gets an entry, with an empty text, so the map holds
  // all six types.
  for (const char* type : kLinkTypes)
    urls[type] = platform::settings::ProviderTokenUrl(type).value_or("");
  return std::make_shared<CloudDiskStore>(std::move(urls));
}

CloudDiskStore::CloudDiskStore(std::map<CloudDiskType, std::string> tokenUrls)
    : cloudDiskLinkTokenUrlMap(std::move(tokenUrls)) {}

Result<std::vector<std::shared_ptr<ActiveCloudDisk>>> CloudDiskStore::Get(const Context& ctx) {
  auto names = engine::ConfigListSections();
  if (!names.ok()) return names.err;
  std::vector<std::shared_ptr<ActiveCloudDisk>> disks;
  for (const auto& name : names.value) {
    auto disk = GetCloudDiskByName(ctx, name);
    if (!disk.ok()) return disk.err;
    disks.push_back(std::move(disk.value));
  }
  return disks;
}

Result<std::shared_ptr<ActiveCloudDisk>> CloudDiskStore::GetCloudDiskByName(
    const Context& ctx, const std::string& name, std::initializer_list<std::string> root) {
  std::string rootPath = root.size() > 0 ? *root.begin() : std::string();
  auto type = engine::ConfigGetValue(name, "type");
  // A failed read and an empty type give the caller the same text.
  if (!type.ok() || type.value.empty()) {
    // When the engine itself failed, its error is kept behind the text.
    return Error::Coded(platform::Code{}, "Failed to get fs type", type.err);
  }
  auto entry = engine::Find(type.value);
  if (!entry.ok()) return Error::Wrap(entry.err, "Failed to find box");
  // This must come before NewFs, so that this very open already runs through the replaced
  // function.
  if (CloudDiskType(type.value).IsLink()) setRedirectTokenUrl(entry.value, type.value);
  // The engine takes remote and path as one text: "work" with root "docs" becomes "work:docs", and
  // without a root "work:".
  auto f = engine::NewFs(ctx, fmt::format("{}:{}", name, rootPath));
  if (!f.ok()) return Error::Wrap(f.err, "Failed to new fs");
  return std::shared_ptr<ActiveCloudDisk>(std::make_shared<activeCloudDisk>(f.value, name));
}

void CloudDiskStore::setRedirectTokenUrl(const std::shared_ptr<engine::RegInfo>& entry,
                                         const CloudDiskType& type) {
  // Held from the mark to the installation: a second open through this store waits here, and then
  // finds the mark set and the new function in place.
  std::lock_guard lock(installMu_);
  // The registry is process-wide, so the mark lives on the entry: one installation per backend,
  // whatever the number of opens (or of stores).
  if (!entry->MarkOnce(kTokenUrlMark)) return;
  auto endpoint = cloudDiskLinkTokenUrlMap.find(type);
  std::string origin =
      endpoint == cloudDiskLinkTokenUrlMap.end() ? std::string() : endpoint->second;
  // Captured by value along with the origin, since the new function stays in the registry after
  // this call returns. Without the mark above, each open would add another layer around it.
  engine::NewFsFunc previous = entry->NewFs();
  // The relay's address is a setting read when used: each open takes the one of its time.
  entry->SetNewFs([previous, origin](const Context& ctx, const std::string& name,
                                     const std::string& root, engine::ConfigMap& m) {
    // Set before the previous function runs, so that it receives the options with the relay's
    // address in them.
    m.Set("token_url", fmt::format("{}/auth2/refreshToken?org_token_url={}",
                                   platform::settings::RelayBaseUrl(), origin));
    return previous(ctx, name, root, m);
  });
}

void CloudDiskStore::DelCloudDiskByName(const std::string& name) {
  (void)engine::ConfigDeleteRemote(name);
}

std::shared_ptr<TempCloudDisk> CloudDiskStore::TempCloudDisk() {
  std::lock_guard lock(mu_);
  return tmp_cloud_disk_;
}

std::shared_ptr<TempCloudDisk> CloudDiskStore::PendingCloudDisk(const std::string& name) {
  return pending_->Find(name);
}

std::shared_ptr<TempCloudDisk> CloudDiskStore::newPendingDisk(saveFunc save, std::string state,
                                                              cleanCloudDiskFunc clean,
                                                              const Info& info) {
  // The table owns the disk and the disk keeps this callback, so a shared pointer here would form
  // a cycle. When the table is already gone, the lock fails and there is nothing to leave.
  std::weak_ptr<pendingDisks> table = pending_;
  auto disk = newTempCloudDisk(std::move(save), std::move(state), std::move(clean), info,
                               [table, name = info.Name](const cloud_disk_store::TempCloudDisk* d) {
                                 if (auto t = table.lock()) t->Leave(name, d);
                               });
  {
    // This lock ends before the table takes its own, so the two are never nested here. In between,
    // the slot may already show the new disk while the name still gives the earlier one.
    std::lock_guard lock(mu_);
    tmp_cloud_disk_ = disk;
  }
  pending_->Put(info.Name, disk);
  return disk;
}

}  // namespace rclone_fs::client::cloud_disk_store
