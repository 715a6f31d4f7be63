/*
 * Runs one merge through a merge model bound to the manager's owner, forwarding its log to the
 * manager's log event and loading each meta configuration through the signature check with the
 * manager's provider and authority key.
 */
#include "exchange/automatic_merge.h"

#include "compare/merge_model.h"
#include "exchange/messages/verified_meta.h"

namespace Quillomar {

bool MergeAutomatically(TReplicationManager& manager, const TMergeTask& task) {
  TMergeModel model(manager.Owner());
  model.OnLog = manager.Events.OnLog;
  model.MetaLoader = [&manager](TMetaConfig& meta, std::string_view content,
                                const std::string& name) {
    LoadVerifiedMetaConfig(meta, content, name, manager.Provider, manager.AuthorityKey);
  };
  return model.Execute(task.ClientExportFile, task.ServerExportFile, true, false,
                       *task.MergeDescriptor);
}

}  // namespace Quillomar
