// Windows: a file named twice is found by its path after the links (the file calls report
// no inode numbers); no locks are taken.
#include "record/run_claims.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/trusted_links.h"

namespace kantrel::record {

RunClaims::~RunClaims() {
    Release();
}

// No locks are taken on this platform, so letting go only empties the list of held locks.
void RunClaims::Release() {
    held_.clear();
}

ClaimResult RunClaims::Claim(const std::vector<NamedFile>& files) {
    ClaimResult result;
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const LinkTarget link = FollowTrustedLinks(files[i].path);
        // Standard output and a path whose links cannot be followed get an empty target, which
        // never matches; it is still pushed so that targets stays indexed like files.
        std::string target = files[i].path.empty() || link.error != 0 ? std::string() : link.path;
        // Backslashes become slashes, so that two spellings of one path compare equal.
        std::replace(target.begin(), target.end(), '\\', '/');
        const auto earlier = std::find(targets.begin(), targets.end(), target);
        if (!target.empty() && earlier != targets.end()) {
            const NamedFile& first = files[static_cast<std::size_t>(earlier - targets.begin())];
            // Only the first repeat writes the message; later ones only add their index.
            if (result.repeated.empty())
                result.message =
                    fmt::format("{} \"{}\" and {} \"{}\" are the same file: each needs a file of its own",
                                first.option, first.path, files[i].option, files[i].path);
            result.repeated.push_back(i);
            result.outcome = ClaimResult::Outcome::SameFileTwice;
        }
        targets.push_back(target);
    }
    return result;
}

} // namespace kantrel::record
