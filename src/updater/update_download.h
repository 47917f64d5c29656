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

// The update cannot be shown to be the published one: the release names no
// SHA-256 digest for the asset (or not in the form "sha256:<64 hex>"), the
// downloaded bytes have another digest, or the download address is http:// to
// another computer. Nothing of such a download is kept. The message begins with
// UPDATE_NOT_VERIFIED.
class UpdateNotVerified : public std::runtime_error {
public:
    explicit UpdateNotVerified(const std::string& reason);
};
inline constexpr const char* UPDATE_NOT_VERIFIED = "Update nicht verifiziert";

// Downloads `url` into a new folder "orvi_update_*" in the temporary directory,
// under the URL's last path segment, checks the file's SHA-256 against `digest`
// (the release asset's "digest" member) and returns the file's path (in the
// system's own form: backslashes on Windows). The address
// must be https:// (http:// only to this computer); without a usable digest
// nothing is downloaded. `progress` receives whole percentages after each 64 KiB
// chunk when the size is known, and 100 once at the end. Setting `*cancel` stops
// the download (TransferAborted); a cancelled or unverified download removes its
// folder, any other failure leaves it behind.
std::string download_update(const std::string& url, const std::string& digest,
                            const std::function<void(int)>& progress = {}, const std::atomic<bool>* cancel = nullptr);

// The 64 lower-case hex digits of a "sha256:<64 hex>" digest, or an empty string
// when `digest` is not of that form.
std::string sha256_of_digest(const std::string& digest);
// The SHA-256 of a file's bytes as 64 lower-case hex digits; empty when unreadable.
std::string file_sha256(const std::string& path);

// The file name of a download URL: the part after its last "/". Throws
// UpdateDownloadError when that part cannot be a plain file name.
std::string download_file_name(const std::string& url);
