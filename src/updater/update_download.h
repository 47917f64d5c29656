#pragma once
// Downloading a release asset into a fresh temporary folder.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

// The download could not be set up or written (bad URL, no temporary folder, disk full).
// Connection and status failures arrive as TransportError / HttpStatusError (core/http.h),
// a cancelled download as TransferAborted.
class UpdateDownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Downloads `url` into a new folder "orvi_update_*" in the temporary directory,
// under the URL's last path segment, and returns the file's path. `progress`
// receives whole percentages after each 64 KiB chunk when the size is known, and
// 100 once at the end. Setting `*cancel` stops the download (TransferAborted); a
// cancelled download removes its folder, any other failure leaves it behind.
std::string download_update(const std::string& url, const std::function<void(int)>& progress = {},
                            const std::atomic<bool>* cancel = nullptr);

// The file name of a download URL: the part after its last "/". Throws
// UpdateDownloadError when that part cannot be a plain file name.
std::string download_file_name(const std::string& url);
