#pragma once

#include <cstdint>
#include <string>

#include "container/transfer_params.h"
#include "persist/serializable.h"

namespace Quillomar {

// The client's own meta configuration: a signed file of this name in the
// program's folder.
inline constexpr const char* kClientMetaFileName = "metaconfig.met";
std::string ClientMetaFilePath();

// Version label compared with the client's database.
class TOCParams : public TSerializable {
 public:
  std::string Version;

  std::string NodeName() const override { return "OC"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

// Version label compared with the server's database.
class TASParams : public TSerializable {
 public:
  std::string Version;

  std::string NodeName() const override { return "AS"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

class TVersionControl : public TSerializable {
 public:
  TOCParams OC;
  TASParams AS;

  std::string NodeName() const override { return "VersionControl"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

// The tables of one direction and kind of export.
class TExportParams : public TSerializable {
 public:
  TTableParamsList Tables;

  std::string NodeName() const override { return "ExportParams"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

// One class per section, for their distinct element names.
class TClientFullParams : public TExportParams {
 public:
  std::string NodeName() const override { return "ClientFullParams"; }
};
class TClientDiffParams : public TExportParams {
 public:
  std::string NodeName() const override { return "ClientDiffParams"; }
};
class TServerFullParams : public TExportParams {
 public:
  std::string NodeName() const override { return "ServerFullParams"; }
};
class TServerDiffParams : public TExportParams {
 public:
  std::string NodeName() const override { return "ServerDiffParams"; }
};

// Tables the main window lists; the exchange does not use them.
class TCaptureParams : public TSerializable {
 public:
  TTableParamsList Tables;

  std::string NodeName() const override { return "CaptureParams"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

// The meta configuration: per direction and kind of export the tables and
// fields that are transferred, and the version labels.
class TMetaConfig : public TSerializable {
 public:
  int32_t Version = 0;
  std::string GUID;
  // The code page of the texts in every export file of the deployment (an
  // iconv name); absent or empty means windows-1251. Every site shares it,
  // so it travels in the signed meta configuration.
  std::string CodePage;
  TVersionControl VersionControl;
  TCaptureParams CaptureParams;
  TClientFullParams ClientFullParams;
  TClientDiffParams ClientDiffParams;
  TServerFullParams ServerFullParams;
  TServerDiffParams ServerDiffParams;

  std::string NodeName() const override { return "MetaConfig"; }

  // CodePage, or "windows-1251" when it is not set.
  std::string EffectiveCodePage() const;

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

}  // namespace Quillomar
