#pragma once

#include "db/sql/session.h"

namespace Quillomar {

// Installs the reference deployment in the session's open transaction: the
// business tables with their capture and the tables of the importer's fixed
// steps, then the sample rows. The rows are
// marked as replicated, since every site gets the same ones: no incremental
// export sends them. Tables and rows that exist are kept.
void InstallSampleDeployment(TDbSession& session);

}  // namespace Quillomar
