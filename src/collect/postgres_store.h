#pragma once

// The lab database on a PostgreSQL server (libpq). A batch's data sets and tests go in
// with COPY into temporary tables of the session and one INSERT ... SELECT ... ON CONFLICT
// DO NOTHING each, so that a batch of thousands of rows costs a few round trips.

#include <memory>
#include <string>

#include "collect/collect_store.h"

namespace kantrel {

std::unique_ptr<CollectStore> OpenPostgresStore(const std::string& connectionInfo, std::string& error);

} // namespace kantrel
