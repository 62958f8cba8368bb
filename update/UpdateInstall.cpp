#include "update/UpdateInstall.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "update/UpdateDownload.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace sonavik {

namespace {

constexpr std::int64_t kUnpackedLimit = std::int64_t{4} << 30;  // bytes of all files together
constexpr std::size_t kEntryLimit = 200000;

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadDeleter>;
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteDeleter>;

// The components of an archive path without "" and "." ones. False for an absolute path or
// one with a ".." component.
bool SplitEntryPath(std::string_view path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return true;
}

std::string Join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

// True when a link at `linkParts` (inside the folder, top folder dropped) pointing at `target`
// stays inside the folder.
bool LinkStaysInside(const std::vector<std::string>& linkParts, std::string_view target) {
  if (target.empty() || target[0] == '/') return false;
  long depth = static_cast<long>(linkParts.size()) - 1;  // folders above the link, inside
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

bool Fail(std::string* problem, const std::string& text) {
  if (problem) *problem = text;
  return false;
}

bool CopyData(archive* in, archive* out, std::int64_t& total, std::string* problem) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_WARN) return Fail(problem, std::string("damaged archive: ") + archive_error_string(in));
    total += static_cast<std::int64_t>(size);
    if (total > kUnpackedLimit) return Fail(problem, "the archive unpacks to more than the size limit");
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
      return Fail(problem, std::string("cannot write: ") + archive_error_string(out));
    }
  }
}

struct Move {
  std::string from;
  std::string to;
};

bool IsRealDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves every entry of `from` that `to` lacks into `to`, descending into folders both have.
bool MoveMissing(const std::string& from, const std::string& to, std::vector<Move>& moves) {
  DIR* dir = ::opendir(from.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string source = from + "/" + name;
    const std::string target = to + "/" + name;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT || ::rename(source.c_str(), target.c_str()) != 0) return false;
      moves.push_back({source, target});
    } else if (S_ISDIR(st.st_mode) && IsRealDir(source)) {
      if (!MoveMissing(source, target, moves)) return false;
    }
    // Otherwise the new build brings its own copy of this file.
  }
  return true;
}

void UndoMoves(const std::vector<Move>& moves) {
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) ::rename(it->to.c_str(), it->from.c_str());
}

std::string pendingUpdate;  // GUI thread, then the end of main()

}  // namespace

bool UnpackArchive(const std::string& archivePath, const std::string& destPath, std::string* problem) {
  // The links check below looks at every folder of a path: start from the real one.
  char resolved[PATH_MAX];
  if (!::realpath(destPath.c_str(), resolved)) return Fail(problem, "the target folder is missing");
  const std::string dest = resolved;
  ArchiveReader in(archive_read_new());
  ArchiveWriter out(archive_write_disk_new());
  if (!in || !out) return Fail(problem, "out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Never write through a link placed by an earlier entry, never follow "..".
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    return Fail(problem, std::string("cannot open the archive: ") + archive_error_string(in.get()));
  }

  std::string top;
  std::int64_t total = 0;
  std::size_t count = 0;
  std::vector<std::string> parts;
  std::vector<std::string> linkParts;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Fail(problem, std::string("damaged archive: ") + archive_error_string(in.get()));
    if (++count > kEntryLimit) return Fail(problem, "too many entries");

    const char* rawPath = archive_entry_pathname(entry);
    if (!rawPath || !SplitEntryPath(rawPath, parts) || parts.empty()) {
      return Fail(problem, std::string("refused entry: ") + (rawPath ? rawPath : "(no name)"));
    }
    if (top.empty()) top = parts[0];
    if (parts[0] != top) return Fail(problem, "the archive has more than one top-level folder");
    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (parts.size() == 1) {
      if (type != AE_IFDIR || hardlink) return Fail(problem, "the archive holds files outside its folder");
      continue;  // the top folder is `dest` itself
    }
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return Fail(problem, std::string("refused entry type: ") + rawPath);
    }
    const std::string relative = Join(parts, 1);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      std::vector<std::string> inside(parts.begin() + 1, parts.end());
      if (!target || !LinkStaysInside(inside, target)) {
        return Fail(problem, std::string("refused link leaving the folder: ") + rawPath);
      }
    }
    if (hardlink) {
      if (!SplitEntryPath(hardlink, linkParts) || linkParts.size() < 2 || linkParts[0] != top) {
        return Fail(problem, std::string("refused hard link: ") + rawPath);
      }
      archive_entry_set_hardlink(entry, (dest + "/" + Join(linkParts, 1)).c_str());
    }
    archive_entry_set_pathname(entry, (dest + "/" + relative).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return Fail(problem, std::string("cannot write ") + relative + ": " + archive_error_string(out.get()));
    }
    if (archive_entry_size(entry) > 0 && !hardlink && !CopyData(in.get(), out.get(), total, problem)) return false;
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return Fail(problem, std::string("cannot finish ") + relative + ": " + archive_error_string(out.get()));
    }
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) {
    return Fail(problem, std::string("cannot finish writing: ") + archive_error_string(out.get()));
  }
  if (top.empty()) return Fail(problem, "the archive is empty");
  return true;
}

std::string PrepareUpdateFolder(const std::string& archivePath, const std::string& programDir,
                                const std::string& exeName, std::string* problem) {
  std::string folder = programDir + ".update-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    Fail(problem, "cannot make a folder beside the program");
    return {};
  }
  ::chmod(folder.c_str(), 0755);
  const std::string program = folder + "/" + exeName;
  struct stat st {};
  bool ok = UnpackArchive(archivePath, folder, problem);
  if (ok && (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)) {
    ok = Fail(problem, "the archive holds no program named " + exeName);
  }
  if (!ok) {
    RemoveTree(folder);
    return {};
  }
  return folder;
}

PreparedUpdate DownloadAndPrepareUpdate(const UpdateCheckResult& release, const std::string& programDir,
                                        const std::string& exeName, const std::atomic<bool>& cancel,
                                        const UpdateProgressFn& progress) {
  PreparedUpdate prepared;
  const VerifiedDownload download = DownloadVerifiedUpdate(release, cancel, progress);
  prepared.outcome = download.outcome;
  if (download.outcome != DownloadOutcome::Done) return prepared;
  prepared.newDir = PrepareUpdateFolder(download.archivePath, programDir, exeName, &prepared.problem);
  RemoveTree(download.folder);
  if (prepared.newDir.empty()) {
    LogText("UPDATE", "The update could not be unpacked: " + prepared.problem);
    prepared.outcome = DownloadOutcome::Failed;
    prepared.unpackFailed = true;
  }
  return prepared;
}

bool SwapInUpdate(const std::string& programDir, const std::string& newDir, std::string* problem) {
  std::vector<Move> moves;
  if (!MoveMissing(programDir, newDir, moves)) {
    UndoMoves(moves);
    return Fail(problem, "cannot move the user's files into the new folder");
  }
  if (syscall(SYS_renameat2, AT_FDCWD, newDir.c_str(), AT_FDCWD, programDir.c_str(), RENAME_EXCHANGE) != 0) {
    UndoMoves(moves);
    return Fail(problem, "cannot exchange the program folders");
  }
  // `newDir` now holds the previous program.
  if (!RemoveTree(newDir)) LogText("UPDATE", "The previous program folder could not be removed");
  return true;
}

void SetPendingUpdate(const std::string& newDir) { pendingUpdate = newDir; }
std::string PendingUpdate() { return pendingUpdate; }

void RestartProgram(const std::string& program, const std::string& argument) {
  // Nothing of this process is handed on: descriptors close, signals are unblocked.
  const long maxFd = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = 3; fd < maxFd; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  if (!argument.empty()) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  LogFormat("UPDATE", "The program could not be started (errno %d)", errno);
}

void RunPendingUpdate() {
  const std::string newDir = pendingUpdate;
  if (newDir.empty()) return;
  pendingUpdate.clear();
  const std::string programDir = ExecutableDir();
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  std::string exeName(exe, static_cast<size_t>(n));
  exeName = exeName.substr(exeName.rfind('/') + 1);
  const std::string program = programDir + "/" + exeName;

  std::string problem;
  if (SwapInUpdate(programDir, newDir, &problem)) {
    LogText("UPDATE", "Update installed; starting the new program");
    RestartProgram(program);
    return;
  }
  LogText("UPDATE", "The update could not be installed: " + problem);
  RemoveTree(newDir);
  RestartProgram(program, kUpdateFailedArgument);
}

}  // namespace sonavik
