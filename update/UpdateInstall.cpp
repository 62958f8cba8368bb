#include "update/UpdateInstall.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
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
constexpr std::size_t kLinkTextLimit = std::size_t{1} << 20;  // bytes of link paths and targets
constexpr int kLinkHops = 40;  // links followed in one lookup, as the kernel allows

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveEntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadDeleter>;
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteDeleter>;
using ArchiveEntry = std::unique_ptr<archive_entry, ArchiveEntryDeleter>;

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

// The links an archive declares, in a tree of the names their paths and targets use. Each
// link is followed the way the kernel will once it is on disk: component by component, every
// link met on the way expanded where it stands, so that ".." climbs from where a link led and
// not from its name. A link leads inside when no step of it climbs above the folder.
class LinkTree {
 public:
  // Declares the link at `path` (components below the folder), replacing what was there.
  void Set(const std::vector<std::string>& path, const std::string& target) {
    int node = 0;
    for (const std::string& name : path) node = Child(node, name);
    if (nodes_[node].target.empty()) links_.push_back(node);
    nodes_[node].target = target;
  }

  // An entry that is no link took the place of the link at `path`, if there was one.
  void Clear(const std::vector<std::string>& path) {
    int node = 0;
    for (const std::string& name : path) {
      const auto it = children_.find(Key(node, name));
      if (it == children_.end()) return;
      node = it->second;
    }
    nodes_[node].target.clear();
  }

  // True when every link leads to the folder or below it, through kLinkHops links at most and
  // no loop. Otherwise false with `bad` the path of a link that does not.
  bool AllInside(std::string& bad) {
    for (const int link : links_) {
      if (!nodes_[link].target.empty() && !Follow(link, 0)) {
        bad = PathOf(link);
        return false;
      }
    }
    return true;
  }

 private:
  enum class State : unsigned char { Unseen, Following, Inside };
  struct Node {
    int parent = -1;
    std::string name;
    std::string target;  // not empty for a link
    State state = State::Unseen;
    int leadsTo = 0;  // once Inside: where the link leads
    int hops = 0;     // once Inside: the links followed on the way, this one included
  };

  static std::string Key(int parent, std::string_view name) {
    std::string key = std::to_string(parent);
    key += '/';
    key += name;
    return key;
  }

  int Child(int parent, std::string_view name) {
    const auto [it, added] = children_.try_emplace(Key(parent, name), static_cast<int>(nodes_.size()));
    if (added) nodes_.push_back(Node{parent, std::string(name), {}, State::Unseen, 0, 0});
    return it->second;
  }

  // Follows the link `link`, reached through `depth` other links. Each link is followed once;
  // a loop meets a link still being followed.
  bool Follow(int link, int depth) {
    if (nodes_[link].state == State::Inside) return true;
    if (nodes_[link].state == State::Following || depth > kLinkHops) return false;
    nodes_[link].state = State::Following;
    const std::string target = nodes_[link].target;  // nodes_ grows below
    int at = nodes_[link].parent;
    int hops = 1;
    size_t start = 0;
    while (start <= target.size()) {
      size_t end = target.find('/', start);
      if (end == std::string::npos) end = target.size();
      const std::string_view part = std::string_view(target).substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at == 0) return false;  // above the folder
        at = nodes_[at].parent;
        continue;
      }
      const int next = Child(at, part);
      if (nodes_[next].target.empty()) {
        at = next;
        continue;
      }
      if (!Follow(next, depth + 1)) return false;
      hops += nodes_[next].hops;
      if (hops > kLinkHops) return false;
      at = nodes_[next].leadsTo;
    }
    nodes_[link].state = State::Inside;
    nodes_[link].leadsTo = at;
    nodes_[link].hops = hops;
    return true;
  }

  std::string PathOf(int node) const {
    std::string path;
    for (; node > 0; node = nodes_[node].parent) path = nodes_[node].name + (path.empty() ? "" : "/") + path;
    return path;
  }

  std::vector<Node> nodes_{Node{}};                // 0 is the folder itself
  std::unordered_map<std::string, int> children_;  // parent's number "/" name -> node
  std::vector<int> links_;                         // nodes that were declared links
};

// libarchive's text for the last error of `a`; some failures (a gzip stream without its
// trailer) leave none.
std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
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
    if (r < ARCHIVE_WARN) return Fail(problem, "damaged archive: " + ArchiveError(in));
    total += static_cast<std::int64_t>(size);
    if (total > kUnpackedLimit) return Fail(problem, "the archive unpacks to more than the size limit");
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
      return Fail(problem, "cannot write: " + ArchiveError(out));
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
    } else if (S_ISLNK(st.st_mode)) {
      // A link of the new build never stands for the user's entry: the entry takes the
      // link's place, so it is neither left behind nor later written through the link.
      if (::unlink(target.c_str()) != 0 || ::rename(source.c_str(), target.c_str()) != 0) return false;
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

std::mutex preparedMutex;
// --- guarded by preparedMutex
std::vector<int> preparedLocks;  // open on the folders this process prepared, locked

// Locks the fresh folder `folder` for as long as this process runs and marks it as holding
// nothing but what the updater put there. The descriptor holding the lock, or -1 when the
// mark could not be written.
int ClaimFreshFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // Where locks do not work (some network file systems), no other start can take the lock
  // either and so never removes the folder.
  if (::flock(fd, LOCK_EX) != 0) LogFormat("UPDATE", "The prepared folder cannot be locked (errno %d)", errno);
  const int mark = ::openat(fd, kPreparedMarkFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (mark < 0 || ::close(mark) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when `name` is "<base>.update-" and the six letters or digits mkdtemp puts there.
bool IsUpdateFolderName(const std::string& name, const std::string& base) {
  const std::string prefix = base + ".update-";
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the update folder `path` when it is a real folder of this user, still marked as
// holding only what the updater unpacked, and no running process holds its lock.
bool RemoveIfAbandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool abandoned = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                   ::fstatat(fd, kPreparedMarkFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (abandoned) abandoned = RemoveTree(path);
  ::close(fd);
  return abandoned;
}

}  // namespace

bool UnpackArchive(const std::string& archivePath, const std::string& destPath, std::string* problem) {
  // The entries are written below the real folder, never through a link.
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
    return Fail(problem, "cannot open the archive: " + ArchiveError(in.get()));
  }

  // Links are held back until every other entry is on disk and every link has been followed
  // through the others: so no entry is ever written or linked through a link, and a link
  // that only leaves the folder through one declared later is still seen.
  std::map<std::string, ArchiveEntry> heldLinks;  // by path below the folder: parents first
  LinkTree tree;
  std::size_t linkText = 0;
  std::string top;
  std::int64_t total = 0;
  std::size_t count = 0;
  std::vector<std::string> parts;
  std::vector<std::string> linkParts;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Fail(problem, "damaged archive: " + ArchiveError(in.get()));
    if (++count > kEntryLimit) return Fail(problem, "too many entries");

    const char* name = archive_entry_pathname(entry);
    if (!name || !SplitEntryPath(name, parts) || parts.empty()) {
      return Fail(problem, std::string("refused entry: ") + (name ? name : "(no name)"));
    }
    const std::string rawPath = name;  // `name` goes when the entry is renamed below
    if (top.empty()) top = parts[0];
    if (parts[0] != top) return Fail(problem, "the archive has more than one top-level folder");
    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (parts.size() == 1) {
      if (type != AE_IFDIR || hardlink) return Fail(problem, "the archive holds files outside its folder");
      continue;  // the top folder is `dest` itself
    }
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return Fail(problem, "refused entry type: " + rawPath);
    }
    const std::string relative = Join(parts, 1);
    const std::vector<std::string> inside(parts.begin() + 1, parts.end());
    archive_entry_set_pathname(entry, (dest + "/" + relative).c_str());
    // No set-user-id and the like; folders stay the owner's to enter, fill and clean.
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | (type == AE_IFDIR ? 0700 : 0));
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target || target[0] == '/') {
        return Fail(problem, "refused link leaving the folder: " + rawPath);
      }
      linkText += relative.size() + std::strlen(target);
      if (linkText > kLinkTextLimit) return Fail(problem, "the archive's links are too long");
      tree.Set(inside, target);
      heldLinks[relative] = ArchiveEntry(archive_entry_clone(entry));
      if (!heldLinks[relative]) return Fail(problem, "out of memory");
      continue;
    }
    // A later entry takes the place of an earlier one of the same name.
    tree.Clear(inside);
    heldLinks.erase(relative);
    if (hardlink) {
      if (!SplitEntryPath(hardlink, linkParts) || linkParts.size() < 2 || linkParts[0] != top) {
        return Fail(problem, "refused hard link: " + rawPath);
      }
      archive_entry_set_hardlink(entry, (dest + "/" + Join(linkParts, 1)).c_str());
    }
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return Fail(problem, std::string("cannot write ") + relative + ": " + ArchiveError(out.get()));
    }
    if (archive_entry_size(entry) > 0 && !hardlink && !CopyData(in.get(), out.get(), total, problem)) return false;
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return Fail(problem, std::string("cannot finish ") + relative + ": " + ArchiveError(out.get()));
    }
  }
  if (top.empty()) return Fail(problem, "the archive is empty");

  std::string bad;
  if (!tree.AllInside(bad)) return Fail(problem, "refused link leaving the folder: " + top + "/" + bad);
  for (const auto& [relative, link] : heldLinks) {
    if (archive_write_header(out.get(), link.get()) < ARCHIVE_WARN ||
        archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return Fail(problem, std::string("cannot write ") + relative + ": " + ArchiveError(out.get()));
    }
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) {
    return Fail(problem, "cannot finish writing: " + ArchiveError(out.get()));
  }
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
  const int lock = ClaimFreshFolder(folder);
  const std::string program = folder + "/" + exeName;
  struct stat st {};
  bool ok = lock >= 0 || Fail(problem, "cannot mark the folder beside the program");
  ok = ok && UnpackArchive(archivePath, folder, problem);
  if (ok && (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)) {
    ok = Fail(problem, "the archive holds no program named " + exeName);
  }
  if (!ok) {
    RemoveTree(folder);
    if (lock >= 0) ::close(lock);
    return {};
  }
  std::lock_guard guard(preparedMutex);
  preparedLocks.push_back(lock);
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
  // From here on the folder may hold the user's files: a later start must leave it alone.
  const std::string mark = newDir + "/" + kPreparedMarkFile;
  struct stat st {};
  if (::lstat(mark.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(mark.c_str()) != 0) {
    return Fail(problem, "cannot unmark the new folder");
  }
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

int RemoveAbandonedUpdateFolders(const std::string& programDir) {
  std::string dir = programDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.rfind('/');
  if (dir.empty() || dir == "/" || slash == dir.size() - 1) return 0;
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  const std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(parent.c_str())) {
    while (dirent* entry = ::readdir(folder)) {
      if (IsUpdateFolderName(entry->d_name, base)) names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
  }
  int removed = 0;
  for (const std::string& name : names) {
    if (!RemoveIfAbandoned(parent + "/" + name)) continue;
    LogText("UPDATE", "Removed the update folder " + name + " that an earlier run left unfinished");
    ++removed;
  }
  return removed;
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
