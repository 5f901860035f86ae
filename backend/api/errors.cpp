/*
 * Builds the application's coded errors from a table and puts errors without a positive code under
 * a general one. The table, the storage array and the public references are matched by position
 * alone: Init() fills slot i from row i, and each reference is bound to one slot. Callers can name
 * the references from the start, but they read as no error until Init() has run.
 */
#include "backend/api/errors.h"

#include <array>
#include <mutex>

namespace api {
namespace {

struct Entry {
  int64_t code;
  const char* name;
};

// Row order must match the references below. 5012 has no row, so the index is the code minus 5000
// up to 5011 and minus 5001 from 5013 on: 5013 sits at index 12.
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

// The values' storage: empty handles (no error) until Init() builds them.
constinit std::array<Error, 19> values;
std::once_flag built;

}  // namespace

// constinit makes the binding part of static initialisation, so code running before main cannot
// meet an unbound reference; Init() later assigns into the same slots.
constinit const Error& ErrOperationNotPermitted = values[0];
constinit const Error& ErrUnsupportedS3Type = values[1];
constinit const Error& ErrTasksShouldPausedFirst = values[2];
constinit const Error& ErrTasksShoudDeletedFirst = values[3];
constinit const Error& ErrUnsupportedSyncMode = values[4];
constinit const Error& ErrChangeToOtherStatusIsNotAllowed = values[5];
constinit const Error& ErrConnNotFound = values[6];
constinit const Error& ErrConnShouldPausedFirst = values[7];
constinit const Error& ErrConnAlreadyExists = values[8];
constinit const Error& ErrEncryptionIsNotSupported = values[9];
constinit const Error& ErrLocalPathAlreadyExists = values[10];
constinit const Error& ErrRemotePathAlreadyExists = values[11];
constinit const Error& ErrPasswordMismatch = values[12];
constinit const Error& ErrDirectoryMustEmpty = values[13];
constinit const Error& ErrSettingsConcurrentTaskCountInvalid = values[14];
constinit const Error& ErrBaiduTokenInvalid = values[15];
constinit const Error& ErrLocalOrRemotePathRemoved = values[16];
constinit const Error& ErrStorageCapacityIsNotEnough = values[17];
constinit const Error& ErrNoSpaceLeftOnDevice = values[18];

platform::Code InvalidConnCode() { return {5012, "ErrInvalidConn", ""}; }

Error ErrOperationFaild(const Error& err) {
  // An error already wrapped here carries 5101 and so passes through, which keeps repeated calls
  // from stacking prefixes.
  if (err.code().number > 0) return err;
  return Error::WrapCode(err, {5101, "ErrOperationFaild", ""});
}

void Init() {
  std::call_once(built, [] {
    for (size_t i = 0; i < kEntries.size(); ++i) {
      values[i] = Error::Coded({kEntries[i].code, kEntries[i].name, ""});
    }
  });
}

}  // namespace api
