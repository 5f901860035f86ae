#include "backend/api/errors.h"

#include <array>

namespace api {
namespace {

struct Entry {
  int64_t code;
  const char* name;
};

constexpr std::array<Entry, 19> kEntries{{
    {5000, "ErrOperationNotPermitted"},
    {5001, "ErrUnsupportedS3Type"},
    {5002, "ErrTasksShouldPausedFirst"},
    {5003, "ErrTasksShoudDeletedFirst"},
    {5004, "ErrUnsupportedSyncMode"},
    {5005, "ErrChangeToOtherStatusIsNotAllowed"},
    {5006, "ErrConnNotFound"},
    {5007, "ErrConnShouldPausedFirst"},
    {5008, "ErrConnAlreadyExists"},
    {5009, "ErrEncryptionIsNotSupported"},
    {5010, "ErrLocalPathAlreadyExists"},
    {5011, "ErrRemotePathAlreadyExists"},
    {5013, "ErrPasswordMismatch"},
    {5014, "ErrDirectoryMustEmpty"},
    {5015, "ErrSettingsConcurrentTaskCountInvalid"},
    {5016, "ErrBaiduTokenInvalid"},
    {5017, "ErrLocalOrRemotePathRemoved"},
    {5018, "ErrStorageCapacityIsNotEnough"},
    {5019, "ErrNoSpaceLeftOnDevice"},
}};

// The values, built in the order of their codes by the first call (start-up).
const std::array<Error, 19>& Table() {
  static const std::array<Error, 19> table = [] {
    std::array<Error, 19> values;
    for (size_t i = 0; i < kEntries.size(); ++i) {
      values[i] = Error::Coded({kEntries[i].code, kEntries[i].name, ""});
    }
    return values;
  }();
  return table;
}

}  // namespace

const Error& ErrOperationNotPermitted = Table()[0];
const Error& ErrUnsupportedS3Type = Table()[1];
const Error& ErrTasksShouldPausedFirst = Table()[2];
const Error& ErrTasksShoudDeletedFirst = Table()[3];
const Error& ErrUnsupportedSyncMode = Table()[4];
const Error& ErrChangeToOtherStatusIsNotAllowed = Table()[5];
const Error& ErrConnNotFound = Table()[6];
const Error& ErrConnShouldPausedFirst = Table()[7];
const Error& ErrConnAlreadyExists = Table()[8];
const Error& ErrEncryptionIsNotSupported = Table()[9];
const Error& ErrLocalPathAlreadyExists = Table()[10];
const Error& ErrRemotePathAlreadyExists = Table()[11];
const Error& ErrPasswordMismatch = Table()[12];
const Error& ErrDirectoryMustEmpty = Table()[13];
const Error& ErrSettingsConcurrentTaskCountInvalid = Table()[14];
const Error& ErrBaiduTokenInvalid = Table()[15];
const Error& ErrLocalOrRemotePathRemoved = Table()[16];
const Error& ErrStorageCapacityIsNotEnough = Table()[17];
const Error& ErrNoSpaceLeftOnDevice = Table()[18];

platform::Code InvalidConnCode() { return {5012, "ErrInvalidConn", ""}; }

Error ErrOperationFaild(const Error& err) {
  if (err.code().number > 0) return err;
  return Error::WrapCode(err, {5101, "ErrOperationFaild", ""});
}

void Init() { (void)Table(); }

}  // namespace api
