#include "collect/collect_store.h"

#include "collect/postgres_store.h"
#include "collect/sqlite_store.h"

namespace kantrel {

bool IsPostgresTarget(const std::string& target) {
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

std::unique_ptr<CollectStore> OpenCollectStore(const std::string& target, std::string& error) {
    return IsPostgresTarget(target) ? OpenPostgresStore(target, error) : OpenSqliteStore(target, error);
}

} // namespace kantrel
