#pragma once

#include <cstdint>
#include <string>

#include "persist/serializable.h"

namespace Quillomar {

enum class TLoggingLevel { CRITICAL, WARNING, INFO, DEBUG };
enum class TDatabaseProtocol { AUTO, DIRECT, LIBRARY };
enum class TReplicationRole { CLIENT, SERVER };
enum class TReplicationMode { MANUAL, AUTOMATIC };

template <>
struct TEnumInfo<TLoggingLevel> {
  static constexpr std::array<std::string_view, 4> Names{"CRITICAL", "WARNING", "INFO", "DEBUG"};
};
template <>
struct TEnumInfo<TDatabaseProtocol> {
  static constexpr std::array<std::string_view, 3> Names{"AUTO", "DIRECT", "LIBRARY"};
};
template <>
struct TEnumInfo<TReplicationRole> {
  static constexpr std::array<std::string_view, 2> Names{"CLIENT", "SERVER"};
};
template <>
struct TEnumInfo<TReplicationMode> {
  static constexpr std::array<std::string_view, 2> Names{"MANUAL", "AUTOMATIC"};
};

class TDatabaseConfig : public TSerializable {
 public:
  TDatabaseProtocol Protocol = TDatabaseProtocol::LIBRARY;
  std::string Host;
  uint16_t Port = 0;
  std::string SID;
  std::string User;
  std::string Password;

  // The password to connect with; ESecretUnavailable when it was protected
  // on another machine or by another user.
  const std::string& UsablePassword() const;

  std::string NodeName() const override { return "Database"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

// Folder texts appended unchanged to a home directory's Path.
inline constexpr const char* kInboxFolderText = "/inbox";
inline constexpr const char* kWorkFolderText = "/work";
inline constexpr const char* kPendingFolderText = "/pending";
inline constexpr const char* kOutboxFolderText = "/outbox";
inline constexpr const char* kProcessedFolderText = "/processed";
inline constexpr const char* kErrorFolderText = "/error";
inline constexpr const char* kAuxiliaryFolderText = "/auxiliary";

class THomeDirConfig : public TSerializable {
 public:
  uint16_t EmitentID = 0;
  uint16_t FilialID = 0;
  std::string ClientGUID;
  std::string Path;
  std::string ExchangeCertificate;

  // The folders exist only under an absolute Path: an empty one would put
  // them at the root of the filesystem, a relative one under whatever folder
  // the program runs in. Either raises an Exception naming the home directory.
  std::string InboxFolder() const { return Folder(kInboxFolderText); }
  std::string WorkFolder() const { return Folder(kWorkFolderText); }
  std::string PendingFolder() const { return Folder(kPendingFolderText); }
  std::string OutboxFolder() const { return Folder(kOutboxFolderText); }
  std::string ProcessedFolder() const { return Folder(kProcessedFolderText); }
  std::string ErrorFolder() const { return Folder(kErrorFolderText); }
  std::string AuxiliaryFolder() const { return Folder(kAuxiliaryFolderText); }
  bool HasAbsolutePath() const { return !Path.empty() && Path.front() == '/'; }

  std::string NodeName() const override { return "HomeDir"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;

 private:
  std::string Folder(const char* folderText) const;
};

using THomeDirConfigList = TSerializableListImpl<THomeDirConfig>;

class TReplicationConfig : public TSerializable {
 public:
  std::string MetaFile;
  TReplicationRole Role = TReplicationRole::CLIENT;
  TReplicationMode Mode = TReplicationMode::MANUAL;
  std::string ExchangeKey;
  std::string ExchangeCertificate;
  THomeDirConfig HomeDir;
  THomeDirConfigList HomeDirs;
  bool MakeOnlineReport = false;
  std::string OnlineReportDir;

  // The private key text to sign with; ESecretUnavailable when it was
  // protected on another machine or by another user.
  const std::string& UsableExchangeKey() const;

  // Read access: a stored 0 becomes 60 (and stays so).
  uint32_t Interval();
  void SetInterval(uint32_t value) { interval_ = value; }
  // Read access: a stored 0 becomes 120. Write access: never below 30.
  uint32_t OnlineReportInterval();
  void SetOnlineReportInterval(uint32_t value) { onlineReportInterval_ = value < 30 ? 30 : value; }

  std::string NodeName() const override { return "Replication"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;

 private:
  uint32_t interval_ = 0;
  uint32_t onlineReportInterval_ = 0;
};

class TFTPSiteConfig : public TSerializable {
 public:
  std::string Description;
  std::string Host;
  uint16_t Port = 0;
  std::string Username;
  std::string Password;
  bool Passive = false;
  // 0: not current; 1: made current, not yet reconciled; 2: current and reconciled.
  int32_t IsCurrentServer = 0;
  bool UseTLS = false;
  bool UseClientCert = false;
  std::string CertFilePath;
  std::string KeyFilePath;
  std::string KeyPassword;

  // The login password; ESecretUnavailable when it was protected on another
  // machine or by another user.
  const std::string& UsablePassword() const;

  std::string NodeName() const override { return "FTPSite"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

using TFTPSiteConfigList = TSerializableListImpl<TFTPSiteConfig>;

class TProfile : public TSerializable {
 public:
  TProfile();

  TDatabaseConfig Database;
  TReplicationConfig Replication;
  TFTPSiteConfigList FTPSites;
  std::string ProfileName;
  TLoggingLevel LoggingLevel = TLoggingLevel::CRITICAL;
  bool AutoStart = false;
  int32_t FTPTryCount = 10;
  int32_t FTPTryInterval = 60;

  // Not persisted: set from the main window only; Assign leaves it alone.
  bool ArchiveExchangeFiles = false;

  // The FTP site to use now, switching to the next one after more than
  // FTPTryCount runs and at least FTPTryInterval minutes without a reset;
  // nullptr when the profile has no site.
  TFTPSiteConfig* CurrentFTPSite();
  void CountFTPAttempt() { ++attempts_; }
  void ResetFTPAttempts();

  int32_t FTPAttempts() const { return attempts_; }
  uint32_t FailoverClock() const { return failoverClock_; }

  std::string NodeName() const override { return "Profile"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
  void AssignUnpublished(const TSerializable& source) override;

 private:
  TFTPSiteConfig* FirstCurrentSite();

  uint32_t failoverClock_;
  int32_t attempts_ = 0;
};

using TProfileList = TSerializableListImpl<TProfile>;

class TAppConfig : public TSerializable {
 public:
  TProfileList Profiles;

  std::string NodeName() const override { return "AppConfig"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

}  // namespace Quillomar
