// The application's coded error values. Each carries a code number and a name that is also its
// text; Init() builds them once, at start-up in its place among the initialisers, and they are
// returned as the very same values afterwards. Before Init() each value is the empty handle (no
// error), so no model code may run before it.
#pragma once

#include "platform/error.h"

namespace api {

using platform::Error;

extern const Error& ErrOperationNotPermitted;               // 5000
extern const Error& ErrUnsupportedS3Type;                   // 5001
extern const Error& ErrTasksShouldPausedFirst;              // 5002
extern const Error& ErrTasksShoudDeletedFirst;              // 5003
extern const Error& ErrUnsupportedSyncMode;                 // 5004
extern const Error& ErrChangeToOtherStatusIsNotAllowed;     // 5005
extern const Error& ErrConnNotFound;                        // 5006
extern const Error& ErrConnShouldPausedFirst;               // 5007
extern const Error& ErrConnAlreadyExists;                   // 5008
extern const Error& ErrEncryptionIsNotSupported;            // 5009
extern const Error& ErrLocalPathAlreadyExists;              // 5010
extern const Error& ErrRemotePathAlreadyExists;             // 5011
extern const Error& ErrPasswordMismatch;                    // 5013
extern const Error& ErrDirectoryMustEmpty;                  // 5014
extern const Error& ErrSettingsConcurrentTaskCountInvalid;  // 5015
extern const Error& ErrBaiduTokenInvalid;                   // 5016
extern const Error& ErrLocalOrRemotePathRemoved;            // 5017
extern const Error& ErrStorageCapacityIsNotEnough;          // 5018
extern const Error& ErrNoSpaceLeftOnDevice;                 // 5019

// The code of `ErrInvalidConn` wraps (5012), made where it is used.
platform::Code InvalidConnCode();

// Returns an error whose code number is above 0 unchanged; wraps every other error (a coded one
// with code 0 or less included) under code 5101 "ErrOperationFaild"; nothing stays nothing.
Error ErrOperationFaild(const Error& err);

// Builds the values, in the order of their codes; the tools call it at start-up, in the order
// the start-up fixes. Later calls do nothing; thread-safe.
void Init();

}  // namespace api
