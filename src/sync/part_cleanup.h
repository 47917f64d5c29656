#pragma once
// Clean-up of what downloads leave beside their targets (part_files.h): kept
// beginnings whose file is no longer listed or whose version changed, their
// descriptions, and locks nobody holds any more.
#include "sync/file_info.h"

#include <QString>

// Run by a worker at the end of a cycle of event `event_id` on `sync_folder`,
// with the cycle's listing as planned: `to_download` (what the next cycle still
// wants) and `listed` (everything else the listing names). Removes, each only
// after taking its download lock (a file some download holds is left alone):
//   - temporary files and descriptions of listed files, unless the file is still
//     to download and the description names its listed version;
//   - those of files not listed whose description names `event_id`;
//   - temporary files without a description (no download continues them) and
//     descriptions without a temporary file, whoever wrote them;
//   - lock files whose holder has died or cannot be shown alive for long.
// Kept beginnings of other events (several windows or processes may sync
// different events into one folder) stay. The thumbnail cache is not entered,
// nor are linked folders. Returns the number of files removed.
int clean_kept_parts(const QString& sync_folder, const QString& event_id, const file_info_list& to_download,
                     const file_info_list& listed);
