#pragma once
// Installing a verified archive of the portable build. The archive is unpacked in-process
// into a fresh folder beside the program folder ("<folder>.update-XXXXXX"); the running copy
// stays untouched until the program has shut down. Then, at the very end of the process, the
// user's own files (settings, database, anything the new build does not bring) are moved
// into the new folder, the two folders are exchanged in one atomic rename, the old one is
// removed, and the new program is started in place of this process.
//
// Archive rules: a gzip-compressed tar with one top-level folder, whose content becomes the
// program folder. Only folders, regular files and symbolic links are accepted; an entry with
// an absolute path or a ".." component, a link whose target leaves the folder (absolute, or
// climbing above it), a hard link to a refused path, or an archive over the size limits is
// refused as a whole and nothing is kept. Set-user-id and similar mode bits are dropped.
//
// Threads: UnpackArchive and PrepareUpdateFolder block (disk) and run on a worker thread;
// the pending-update state is for the GUI thread and the end of main().
#include <atomic>
#include <string>

#include "update/UpdateDownload.h"

namespace sonavik {

// Unpacks `archive` into `dest` (an existing, empty folder), dropping the top-level folder.
// False with `problem` set (English, for the log) when the archive is refused or unreadable;
// `dest` may then hold part of the archive.
bool UnpackArchive(const std::string& archive, const std::string& dest, std::string* problem);

// Makes a fresh folder beside `programDir`, unpacks `archive` into it and checks that it
// holds the executable `exeName`. Returns that folder, or empty (and nothing left behind)
// when any step fails.
std::string PrepareUpdateFolder(const std::string& archive, const std::string& programDir,
                                const std::string& exeName, std::string* problem);

// The worker's whole job after the user said yes: the verified download, then the new folder
// prepared beside `programDir`. The temporary download folder is always removed.
struct PreparedUpdate {
  DownloadOutcome outcome = DownloadOutcome::Failed;  // Done only when newDir is ready
  bool unpackFailed = false;  // the download was good but could not be installed
  std::string newDir;
  std::string problem;        // English, for the log
};
PreparedUpdate DownloadAndPrepareUpdate(const UpdateCheckResult& release, const std::string& programDir,
                                        const std::string& exeName, const std::atomic<bool>& cancel,
                                        const UpdateProgressFn& progress);

// Moves what `programDir` holds and `newDir` lacks into `newDir`, then exchanges the two
// folders and removes the old program. On failure every move is undone and `programDir` is
// as it was. Only when no part of the program runs from `programDir` any more (at exit).
bool SwapInUpdate(const std::string& programDir, const std::string& newDir, std::string* problem);

// The folder prepared for installation at exit (GUI thread sets it; main() reads it after the
// event loop has ended). Empty when there is none.
void SetPendingUpdate(const std::string& newDir);
std::string PendingUpdate();

// Replaces this process with `program` (no arguments but `argument` when not empty); open
// descriptors are closed on the way. Returns only when the program could not be started.
void RestartProgram(const std::string& program, const std::string& argument = {});

// The end of main(): when an update is pending, installs it and starts the new program, or on
// failure removes the prepared folder and starts this program again with the argument
// kUpdateFailedArgument, so that it can tell the user. Returns only when nothing is pending or
// no program could be started.
void RunPendingUpdate();

inline constexpr const char* kUpdateFailedArgument = "--update-failed";

}  // namespace sonavik
