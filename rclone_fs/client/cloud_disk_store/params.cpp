// The parameter table of the kinds. Field values are copied unchanged: no trimming, no checks,
// no defaults; an empty field still gives its key.
#include "rclone_fs/client/cloud_disk_store/params.h"

#include "rclone_fs/client/cloud_disk_store/store.h"

namespace rclone_fs::client::cloud_disk_store {

// The whole table is built on each call from the same `info`, so the rows of other kinds are
// filled too, with whatever the fields hold. An empty list means that the kind takes nothing from
// `info`.
cloudDiskParams CloudDiskStore::getCloudDiskParams(const Info& info) {
  return {
      {"box", {}},
      {"onedrive", {}},
      {"dropbox", {}},
      {"drive", {{"scope", "drive"}}},
      {"pcloud", {}},
      {"yandex", {}},
      {"s3AWS", buildAmazonParams(info)},
      {"s3Alibaba", buildAlibabaParams(info)},
      {"b2", buildBackBlazeParams(info)},
      {"koofr", buildKoofrParams(info)},
      {"opendrive", buildOpenDriveParams(info)},
      {"mega", buildMegaParams(info)},
      {"webdav", buildWebdavParams(info)},
  };
}

// One field serves two keys: a Region of "eu-west-1" becomes both the region and the location
// constraint.
cloudDiskParam CloudDiskStore::buildAmazonParams(const Info& info) {
  return {{"provider", "AWS"},
          {"access_key_id", info.AccessKeyId},
          {"secret_access_key", info.SecretAccessKey},
          {"region", info.Region},
          {"location_constraint", info.Region},
          {"acl", "private"}};
}

// Here Region carries the endpoint, and no "region" key is written, unlike for AWS.
cloudDiskParam CloudDiskStore::buildAlibabaParams(const Info& info) {
  return {{"provider", "Alibaba"},
          {"access_key_id", info.AccessKeyId},
          {"secret_access_key", info.SecretAccessKey},
          {"endpoint", info.Region},
          {"acl", "private"}};
}

// The access key pair is reused under other names: the id becomes the account, the secret the key.
cloudDiskParam CloudDiskStore::buildBackBlazeParams(const Info& info) {
  return {{"account", info.AccessKeyId}, {"key", info.SecretAccessKey}};
}

cloudDiskParam CloudDiskStore::buildKoofrParams(const Info& info) {
  return {{"provider", "koofr"}, {"user", info.UserName}, {"password", info.Password}};
}

cloudDiskParam CloudDiskStore::buildOpenDriveParams(const Info& info) {
  return {{"username", info.UserName}, {"password", info.Password}};
}

// The password goes under "pass" here and for webdav, but under "password" for koofr and
// opendrive.
cloudDiskParam CloudDiskStore::buildMegaParams(const Info& info) {
  return {{"user", info.UserName}, {"pass", info.Password}};
}

// The vendor is fixed, whatever server Url points to.
cloudDiskParam CloudDiskStore::buildWebdavParams(const Info& info) {
  return {
      {"url", info.Url}, {"vendor", "owncloud"}, {"user", info.UserName}, {"pass", info.Password}};
}

}  // namespace rclone_fs::client::cloud_disk_store
