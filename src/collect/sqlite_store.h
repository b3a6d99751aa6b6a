#pragma once

// The lab database in an SQLite file, for one PC: write-ahead logging with
// synchronous=NORMAL (a commit survives a crash of the program; a power cut may take the
// last commits, never the file), prepared statements, one transaction per batch.

#include <memory>
#include <string>

#include "collect/collect_store.h"

namespace kantrel {

std::unique_ptr<CollectStore> OpenSqliteStore(const std::string& path, std::string& error);

} // namespace kantrel
