#pragma once

// The lab database in an SQLite file, for one PC: write-ahead logging with
// synchronous=FULL (a commit is on the disk before Write returns, so that the stored mark
// that follows it survives a power cut), prepared statements, one transaction per batch.

#include <memory>
#include <string>

#include "collect/collect_store.h"

namespace kantrel {

std::unique_ptr<CollectStore> OpenSqliteStore(const std::string& path, std::string& error);

} // namespace kantrel
