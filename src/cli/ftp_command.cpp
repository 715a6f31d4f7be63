/*
 * Adds the ftp check subcommand, which connects to one FTP site of a profile and prints a JSON
 * summary of the link. RunCheck loads the configuration, chooses the profile and then the site,
 * and turns the site into client settings with the requested timeout. It then connects, reads TLS,
 * certificate and feature details from the client, and lists the response and request folders. It
 * quits before printing the report. Every failure is thrown as an Exception.
 */
#include <iostream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/command_log.h"
#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "exchange/ftp/ftp_client.h"
#include "exchange/transport/ftp_site.h"
#include "persist/config_file.h"
#include "platform/civil_days.h"
#include "platform/exception.h"

namespace Quillomar::Cli {
namespace {

struct TFtpCheckOptions {
  TLogProfileOptions profile;
  // Unset means the profile's current FTP site; a value counts sites from 1.
  std::optional<int64_t> site;
  int timeoutSeconds = 60;
  bool trace = false;
};

// Returns a site by its 1-based number: with 3 sites, --site 3 gives index 2, while --site 4 or 0
// throws. A profile without sites throws even when no number is given.
TFTPSiteConfig& ChooseSite(TProfile& profile, const std::optional<int64_t>& number) {
  const int64_t count = static_cast<int64_t>(profile.FTPSites.Count());
  if (count == 0) throw Exception("Profile \"" + profile.ProfileName + "\" has no FTP site");
  if (!number) return *profile.CurrentFTPSite();
  if (*number < 1 || *number > count)
    throw Exception("Profile \"" + profile.ProfileName + "\" has " + std::to_string(count) +
                    " FTP sites; --site " + std::to_string(*number) + " is none of them");
  return profile.FTPSites[static_cast<size_t>(*number - 1)];
}

// Formats milliseconds as YYYY-MM-DD HH:MM:SS by splitting them into whole days for CivilFromDays
// and seconds within the day.
std::string TimeText(int64_t ms) {
  int64_t seconds = ms / 1000, days = seconds / 86400, rest = seconds % 86400;
  // Division truncates toward zero, so a negative time leaves a negative remainder, and borrowing
  // a day corrects it: -1000 ms gives days 0 and rest -1, which becomes day -1 at 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                static_cast<long long>(year), month, day, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

nlohmann::ordered_json ListFolder(TFtpClient& client, const std::string& folder) {
  // The folder is listed from inside it, and the change back to .. afterwards returns to the
  // starting folder so the next call can name its folder the same way.
  client.ChangeDirectory(folder);
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const TRemoteEntry& entry : client.List()) {
    nlohmann::ordered_json item;
    item["Name"] = entry.Name;
    item["Directory"] = entry.IsDirectory;
    item["Size"] = entry.Size;
    item["Modified"] = TimeText(entry.ModifiedMs);
    entries.push_back(std::move(item));
  }
  client.ChangeDirectory("..");
  nlohmann::ordered_json report;
  report["Folder"] = folder;
  report["Entries"] = std::move(entries);
  return report;
}

void RunCheck(const TFtpCheckOptions& options) {
  const std::string file = ConfigFileOf(options.profile);
  TAppConfig config;
  LoadConfiguration(config, file);
  TProfile& profile = ChooseProfile(config, options.profile.profile, file);
  TFTPSiteConfig& site = ChooseSite(profile, options.site);
  // This is checked after the profile and site, so errors in those are reported first.
  if (options.timeoutSeconds < 1) throw Exception("--timeout must be at least 1 second");

  TTransferOptions transfer;
  transfer.TimeoutMs = options.timeoutSeconds * 1000;
  TFtpSettings settings = FtpSettingsOf(site, transfer);
  TFtpClient client(settings);
  // The tracer writes to stderr, which keeps stdout for the JSON report alone.
  if (options.trace) client.OnTrace = [](const std::string& line) { std::cerr << line << "\n"; };
  client.Connect();

  nlohmann::ordered_json report;
  report["Profile"] = profile.ProfileName;
  report["Site"] = client.ServerName();
  report["Description"] = site.Description;
  report["Username"] = site.Username;
  report["Passive"] = site.Passive;
  report["UseTLS"] = site.UseTLS;
  report["ClientCertificate"] = settings.CertFile;
  report["TrustedRoots"] =
      settings.TrustedRootFile.empty() ? std::string("system store") : settings.TrustedRootFile;
  report["TLSVersion"] = client.TlsVersion();
  report["ServerCertificate"] = client.ServerCertificateSubject();
  report["ModeZ"] = client.ServerOffersModeZ();
  report["MLST"] = client.ServerOffersMlst();
  report["Features"] = client.Features();
  report["ResponseFolder"] = ListFolder(client, kResponseFolderName);
  report["RequestFolder"] = ListFolder(client, kRequestFolderName);
  client.Quit();
  PrintReport(report);
}

void Install(CLI::App& app) {
  CLI::App* ftp = app.add_subcommand("ftp", "FTP sites of a profile");
  ftp->require_subcommand(1);
  // The options are shared with the callback so that the fields CLI11 fills outlive Install.
  auto options = std::make_shared<TFtpCheckOptions>();
  CLI::App* check = ftp->add_subcommand(
      "check",
      "Connect to the profile's current FTP site (or --site N), show its TLS, certificate and "
      "features, list both remote folders and print a JSON summary");
  AddLogProfileOptions(check, options->profile);
  check->add_option("--site", options->site, "Number of the FTP site in the profile, from 1");
  check->add_option("--timeout", options->timeoutSeconds,
                    "Longest wait for the server, in seconds (default 60)");
  check->add_flag("--trace", options->trace,
                  "Show each command and reply on stderr (the password is never shown)");
  check->callback([options] { RunCheck(*options); });
}

// This is constructed during static initialisation with Install.
TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
