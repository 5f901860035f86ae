/*
 * Drives a built tool as a child process and turns what it leaves into plain strings that tests
 * can compare. An Installation ties a fixture tree to a device key stored beside it; its Run fills
 * in the default root and the environment, then hands over to RunTool, which sets the time limit.
 * Rows and Read look at the files as they are when called, so they belong after the run. A failed
 * open or query comes back as a row of text, so a mismatch shows its cause.
 */
#include "tests/e2e/e2e.h"

#include <fmt/core.h>

namespace e2e {

const testsupport::RsaKey& DeviceKey() {
  static const testsupport::RsaKey key(1024);
  return key;
}

Installation::Installation(const testsupport::ScratchDir& dir)
    : fixture::V2Install(dir / "app"), key_path_(dir / "rsa_private.pem") {}

void Installation::WriteDeviceKey() const {
  testsupport::WriteFile(key_path_, DeviceKey().Pkcs1Pem());
}

testsupport::RunResult Installation::Run(const std::string& tool, std::vector<std::string> args,
                                         const std::string& cwd) const {
  std::vector<std::string> argv{tool};
  // Arguments given by the caller replace this default as a whole, so a list of its own must name
  // -appRoot again if the tool needs it.
  if (args.empty()) args = {"-appRoot", root()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, ToolEnv(key_path_), cwd);
}

testsupport::RunResult RunTool(const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& cwd) {
  testsupport::RunResult run = testsupport::Run(args, {env, cwd, {}, kToolTimeLimit});
  if (run.timed_out) {
    run.err += fmt::format("\n(killed: no end within {} s)\n", kToolTimeLimit.count());
  }
  return run;
}

std::vector<std::string> Installation::Rows(const std::string& sql) const {
  return QueryRows(Path("velmorad.db"), sql);
}

std::string Installation::Read(const std::string& relative) const {
  return testsupport::ReadFile(Path(relative));
}

std::vector<std::string> ToolEnv(const std::string& key_path) {
  return {"VELMORA_DEVICE_KEY_FILE=" + key_path, std::string("VELMORA_RELAY_BASE_URL=") + kRelay,
          "VELMORA_TOKEN_URL_BOX=https://box.test/api/oauth2/token"};
}

std::string WithoutSlowStatementReports(const std::string& out) {
  // A report: an empty line, the headline, then one line with the time, the rows and the
  // statement.
  static constexpr std::string_view kHeadline = "\nSLOW SQL >= ";
  std::string kept;
  size_t from = 0;
  // The match starts on the line feed of the report's empty line, so a line a, a report and a line
  // b leave just a and b.
  for (size_t at; (at = out.find(kHeadline, from)) != std::string::npos;) {
    kept.append(out, from, at - from);
    const size_t headline_end = out.find('\n', at + 1);
    // npos + 1 wraps to 0, which would restart the search at the top of the text, so a missing
    // headline end is passed on as npos.
    const size_t statement_end =
        headline_end == std::string::npos ? headline_end : out.find('\n', headline_end + 1);
    if (statement_end == std::string::npos) return kept;  // cut short with the output
    from = statement_end + 1;
  }
  return kept.append(out, from);
}

std::vector<std::string> QueryRows(const std::string& path, const std::string& sql) {
  auto db = platform::db::DbHandle::Open(path, platform::db::Naming::kPlural);
  if (!db.ok()) return {"open failed: " + db.err.text()};
  auto rows = db.value.Query(sql);
  if (!rows.ok()) return {"query failed: " + rows.err.text()};
  std::vector<std::string> out;
  for (const auto& row : rows.value) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "|";
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // NULL gets a word of its own to stay distinct from empty text, which adds nothing
            // between the bars.
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
              line += "NULL";
            } else if constexpr (std::is_same_v<V, std::string>) {
              line += v;
            } else {
              line += fmt::format("{}", v);
            }
          },
          row[i]);
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace e2e
