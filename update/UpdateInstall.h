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
// an absolute path or a ".." component, a link whose target leaves the folder, a hard link to
// a refused path, or an archive over the size limits is refused as a whole and nothing is
// kept. A link is judged by where it really leads once every link of the archive is on disk:
// absolute, climbing above the folder at any step (also through other links, whatever their
// order in the archive), through more than 40 links or in a loop, it is refused. Links are
// made last, so no entry is written or linked through one. Set-user-id and similar mode bits
// are dropped; folders keep full rights for their owner.
//
// The prepared folder holds the mark file kPreparedMarkFile for as long as it holds nothing but
// what the archive brought, and the process that prepared it keeps it locked (flock) until it
// ends. A folder a crash left behind is removed at the next start (RemoveAbandonedUpdateFolders).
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
// folders and removes the old program. A link in `newDir` never counts as the new build's own
// copy: the user's entry of that name takes its place (links are never followed). Unmarks
// `newDir` first. On failure every move is undone and `programDir` is as it was. Only when no
// part of the program runs from `programDir` any more (at exit).
bool SwapInUpdate(const std::string& programDir, const std::string& newDir, std::string* problem);

// Removes the folders "<programDir>.update-XXXXXX" beside `programDir` that a run ended during
// an update left behind: only real folders of this user, still marked as holding nothing but
// what the archive brought, and not locked by a running process. A folder whose swap had begun
// (it may hold the user's files) stays. Returns how many were removed. Blocks (disk); at start.
int RemoveAbandonedUpdateFolders(const std::string& programDir);

// The file in a prepared folder that says it holds only what the updater unpacked.
inline constexpr const char* kPreparedMarkFile = ".sonavik-update-prepared";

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
