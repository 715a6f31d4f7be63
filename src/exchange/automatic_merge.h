#pragma once

#include "exchange/client_replication.h"

namespace Quillomar {

// The merge of a correction comparison without a window: the merge model
// with the automatic rule, the diff export written in the work folder under
// the merge descriptor's name. Meta configurations are loaded only from
// bytes the authority signed.
bool MergeAutomatically(TReplicationManager& manager, const TMergeTask& task);

}  // namespace Quillomar
