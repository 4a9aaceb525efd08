#pragma once

#include "common/error.hpp"

// `restore list`: the backups on this computer's volumes, newest first: each with its time,
// the computer and user it came from, its items with their counts and sizes, and whether it is
// whole (else why not); as JSON with `json`.
Result<void> list_backups(bool json);

struct RestoreRequest;
// `restore --from DIR`: the backup's files back where they came from, and what became of each.
Result<void> run_restore(const RestoreRequest& request);
