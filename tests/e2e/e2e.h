// Helpers of the end-to-end tests: run a built tool on a fixture installation and read back what
// it wrote.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tests/fixture/v2_install.h"
#include "tests/support/rsa_key.h"
#include "tests/support/scratch.h"

namespace e2e {

// One shared key per test program: generating RSA keys is slow.
const testsupport::RsaKey& DeviceKey();

class Installation : public fixture::V2Install {
 public:
  explicit Installation(const testsupport::ScratchDir& dir);

  // Writes the device key under the scratch folder (outside the install root).
  void WriteDeviceKey() const;
  const std::string& key_path() const { return key_path_; }

  // Runs `tool` with -appRoot <root> and the settings of the test (device key, relay address).
  // A run past kToolTimeLimit is killed, and its standard error says so.
  testsupport::RunResult Run(const std::string& tool, std::vector<std::string> args = {},
                             const std::string& cwd = {}) const;

  // Rows of a query on "velmorad.db", each row's columns joined by "|".
  std::vector<std::string> Rows(const std::string& sql) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string key_path_;
};

inline constexpr const char* kRelay = "https://relay.test";

// How long a tool may run in a test: a run takes well under a second, a few seconds under a
// sanitizer on a loaded machine.
inline constexpr std::chrono::seconds kToolTimeLimit{60};

// Runs `args` as testsupport::Run does, killing it past kToolTimeLimit with a note on its
// standard error.
testsupport::RunResult RunTool(const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& cwd = {});

// The environment of a tool run in the tests: the device key at `key_path`, the relay address
// and a provider token endpoint.
std::vector<std::string> ToolEnv(const std::string& key_path);

// A tool's standard output without the record mapper's reports of slow statements, which a
// loaded machine may print anywhere between the lines a test is about.
std::string WithoutSlowStatementReports(const std::string& out);

// Rows of a query on the SQLite file at `path`, each row's columns joined by "|"; a failure
// gives one line that says so.
std::vector<std::string> QueryRows(const std::string& path, const std::string& sql);

}  // namespace e2e
