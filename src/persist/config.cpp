/*
 * Declares the persisted properties of the configuration classes and holds their few behaviours.
 * Each DeclareProperties calls the base first, then registers fields by name in a TPropertyTable;
 * secrets are flagged there and read back through UsableSecret with a description for its error. A
 * home directory builds its exchange folders only from an absolute Path. A profile keeps an FTP
 * attempt count and a failover clock outside the declared properties and uses them to rotate its
 * current FTP site.
 */
#include "persist/config.h"

#include "persist/secret_codec.h"
#include "platform/env.h"

namespace Quillomar {

void TDatabaseConfig::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Enumeration("Protocol", Protocol);
  table.Text("Host", Host);
  table.Integer("Port", Port);
  table.Text("SID", SID);
  table.Text("User", User);
  table.Text("Password", Password).MarkSecret(true);
}

const std::string& TDatabaseConfig::UsablePassword() const {
  return UsableSecret(Password, "The database password");
}

void THomeDirConfig::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Integer("EmitentID", EmitentID);
  table.Integer("FilialID", FilialID);
  table.Text("ClientGUID", ClientGUID);
  table.Text("Path", Path);
  table.Text("ExchangeCertificate", ExchangeCertificate);
}

// Appends the folder text unchanged, so Path "/srv/home" and "/inbox" give "/srv/home/inbox"; an
// empty or relative Path raises instead, naming issuer and branch.
std::string THomeDirConfig::Folder(const char* folderText) const {
  if (!HasAbsolutePath()) {
    std::string which = "The home directory of issuer " + std::to_string(EmitentID) + ", branch " +
                        std::to_string(FilialID);
    throw Exception(Path.empty()
                        ? which + " has no Path; its exchange folders need an absolute path"
                        : which + " has the relative Path \"" + Path +
                              "\"; its exchange folders need an absolute path");
  }
  return Path + folderText;
}

uint32_t TReplicationConfig::Interval() {
  // The default is written back, so after the first read the field itself holds 60.
  if (interval_ == 0) interval_ = 60;
  return interval_;
}

uint32_t TReplicationConfig::OnlineReportInterval() {
  if (onlineReportInterval_ == 0) onlineReportInterval_ = 120;
  return onlineReportInterval_;
}

const std::string& TReplicationConfig::UsableExchangeKey() const {
  return UsableSecret(ExchangeKey, "The site's private key (ExchangeKey)");
}

void TReplicationConfig::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Text("MetaFile", MetaFile);
  table.Enumeration("Role", Role);
  table.Enumeration("Mode", Mode);
  // The report text goes through Interval(), so a stored 0 is reported as 60.
  table.Integer("Interval", interval_).ReportText = [this] { return std::to_string(Interval()); };
  table.Text("ExchangeKey", ExchangeKey).MarkSecret(true);
  table.Text("ExchangeCertificate", ExchangeCertificate);
  table.Object("HomeDir", HomeDir);
  table.List("HomeDirs", HomeDirs);
  table.Boolean("MakeOnlineReport", MakeOnlineReport);
  table
      .Integer<uint32_t>("OnlineReportInterval", onlineReportInterval_,
                         [this](uint32_t value) { SetOnlineReportInterval(value); })
      .ReportText = [this] { return std::to_string(OnlineReportInterval()); };
  table.Text("OnlineReportDir", OnlineReportDir);
}

const std::string& TFTPSiteConfig::UsablePassword() const {
  return UsableSecret(Password, "The password of FTP site \"" + Host + "\"");
}

void TFTPSiteConfig::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Text("Description", Description);
  table.Text("Host", Host);
  table.Integer("Port", Port);
  table.Text("Username", Username);
  table.Text("Password", Password).MarkSecret(true);
  table.Boolean("Passive", Passive);
  table.Integer("IsCurrentServer", IsCurrentServer);
  table.Boolean("UseTLS", UseTLS);
  table.Boolean("UseClientCert", UseClientCert);
  table.Text("CertFilePath", CertFilePath);
  table.Text("KeyFilePath", KeyFilePath);
  // Already held in the protected hexadecimal form by the FTP site editor.
  table.Text("KeyPassword", KeyPassword).MarkSecret(false);
}

// The failover clock starts when the profile is created.
TProfile::TProfile() : failoverClock_(TickCount()) {}

void TProfile::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Object("Database", Database);
  table.Object("Replication", Replication);
  table.List("FTPSites", FTPSites);
  table.Text("ProfileName", ProfileName);
  table.Enumeration("LoggingLevel", LoggingLevel);
  table.Boolean("AutoStart", AutoStart);
  table.Integer("FTPTryCount", FTPTryCount);
  table.Integer("FTPTryInterval", FTPTryInterval);
}

// The attempt count and clock are not declared properties, so they are copied here; source must be
// a TProfile.
void TProfile::AssignUnpublished(const TSerializable& source) {
  const auto& profile = static_cast<const TProfile&>(source);
  failoverClock_ = profile.failoverClock_;
  attempts_ = profile.attempts_;
}

void TProfile::ResetFTPAttempts() {
  failoverClock_ = TickCount();
  attempts_ = 0;
}

TFTPSiteConfig* TProfile::FirstCurrentSite() {
  for (TFTPSiteConfig& site : FTPSites)
    if (site.IsCurrentServer != 0) return &site;
  return nullptr;
}

TFTPSiteConfig* TProfile::CurrentFTPSite() {
  if (FTPSites.Empty()) return nullptr;

  uint32_t now = TickCount();
  // Milliseconds between now and the clock, taken in whichever order keeps the difference
  // non-negative.
  uint32_t elapsed = now >= failoverClock_ ? now - failoverClock_ : failoverClock_ - now;
  // With FTPTryCount 10 and FTPTryInterval 60, an 11th attempt after 3,600,000 ms (60 whole
  // minutes) switches sites; 10 attempts never do.
  if (attempts_ > FTPTryCount && static_cast<int64_t>(elapsed / 60000) >= FTPTryInterval) {
    size_t count = FTPSites.Count();
    size_t current = count;
    for (size_t i = 0; i < count; ++i) {
      if (FTPSites[i].IsCurrentServer != 0) {
        current = i;
        break;
      }
    }
    // Moves the mark to the next site, wrapping around: with 3 sites, index 2 hands over to index
    // 0; with no marked site, site 0 is marked.
    if (current < count) {
      FTPSites[current].IsCurrentServer = 0;
      FTPSites[(current + 1) % count].IsCurrentServer = 1;
    } else {
      FTPSites[0].IsCurrentServer = 1;
    }
    // The switch restarts the clock and counts itself as the first attempt, so attempts_ is 1
    // afterwards.
    ResetFTPAttempts();
    CountFTPAttempt();
  }

  TFTPSiteConfig* site = FirstCurrentSite();
  // No site is marked current, so the first one becomes current with state 1.
  if (site == nullptr) {
    site = &FTPSites[0];
    site->IsCurrentServer = 1;
  }
  return site;
}

void TAppConfig::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.List("Profiles", Profiles);
}

}  // namespace Quillomar
