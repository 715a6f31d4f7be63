/*
 * Gives both exchange sides their shared machinery. The constructor loads the built-in authority
 * key into AuthorityKey. Each database read of an identity or change bound runs in a committed
 * transaction of its own. The folder helpers move or list a set's files by the names its
 * descriptor derives. Failures are rendered for logs from the exception's demangled class name.
 */
#include "exchange/replication_manager.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "archive/archiver/archiver.h"
#include "crypto/authority_key.h"
#include "db/sql/session.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {

TReplicationManager::TReplicationManager(TProfile& owner) : TWorker(owner) {
  LoadBuiltInAuthorityKey(AuthorityKey);
}

std::string TReplicationManager::DescribeFailure(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter; if status is not 0
  // or the result is null, the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // The class's own name, without the namespace.
  size_t colon = name.rfind("::");
  // Example: "Quillomar::EReplicationError" becomes "EReplicationError"; a name without "::" stays
  // whole.
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name + ": " + error.what();
}

void TReplicationManager::Log(TLoggingLevel level, const THomeDirConfig* homeDir,
                              const std::string& text) {
  LogMessage(level, homeDir, SourceText(), text);
}

void TReplicationManager::InTransaction(const std::function<void()>& work) {
  TDbTransaction transaction(Session());
  // Commit runs only after work returns normally.
  work();
  transaction.Commit();
}

std::string TReplicationManager::NewExportID() {
  std::string exportID;
  InTransaction([&] { exportID = DM.GetNewExportID(Session()); });
  return exportID;
}

uint64_t TReplicationManager::CurrentChangeID() {
  uint64_t changeID = 0;
  InTransaction([&] { changeID = DM.GetCurrentChangeID(Session()); });
  return changeID;
}

void TReplicationManager::MoveFiles(const std::vector<std::string>& names, const std::string& from,
                                    const std::string& to) {
  for (const std::string& name : names) {
    std::string source = JoinPath(from, name);
    // Missing files are skipped, so a partial set moves whatever of it exists.
    if (FileExists(source)) MoveFileReplacing(source, JoinPath(to, name));
  }
}

std::vector<std::string> TReplicationManager::SetFileNames(const TExportFile& descriptor) {
  // An empty ExportID yields no names rather than names built from an empty identity.
  if (descriptor.ExportID.empty()) return {};
  return {descriptor.MetaFileName(), descriptor.DataFileName(), descriptor.RequestFileName(),
          descriptor.ResponseFileName(), descriptor.SignatureFileName()};
}

void TReplicationManager::TidyExchangeFolders(const THomeDirConfig& homeDir) {
  TArchiver archiver(Owner());
  archiver.Events = Events;
  for (const std::string& folder : {homeDir.AuxiliaryFolder(), homeDir.ProcessedFolder()}) {
    if (Owner().ArchiveExchangeFiles)
      archiver.ArchiveDirectory(homeDir, folder, ArchiverProgramPath());
    else
      archiver.CleanDirectory(folder);
  }
}

}  // namespace Quillomar
