#pragma once
#include "sync/file_info.h"

// The local inventory: one `file_info` per meta-file entry, in the file's order,
// for entries whose file exists in the folder and whose `program_type` is not
// "blocker" (trimmed, any case). `download_url` stays empty. Nothing is read from
// the network; files without an entry (and the downloader's hidden temporary
// files) are not listed. A missing or malformed meta file gives an empty list;
// an entry that is not an object throws std::runtime_error.
file_info_list load_local_synced_files(const QString& sync_folder);
