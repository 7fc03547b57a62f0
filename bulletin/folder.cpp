/*
 * Puts a finished folder in place by renaming it, so that a half-written one does not stand under
 * the target's name. The calls share one Folder: checkFolder sets `target` and `replaces`,
 * makeTemporary reads `target` and sets `temporary`, and commitFolder needs all three. After a
 * commit has cleared `temporary`, discardTemporary does nothing; if the rename failed, it removes
 * what was filled. Refusals come with a text in `problem`, and system failures are passed on as
 * errno values.
 */
#include "bulletin/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zumar::bulletin {

namespace {

// Device and inode together identify a file, so the catalog is recognised under another name or
// through a hard link.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether every entry of the folder is a bulletin's file and none is the catalog.
bool holdsBulletinOnly(const std::string& path, const struct stat& catalog, std::string& problem) {
  DIR* folder = ::opendir(path.c_str());
  if (!folder) {
    problem = path + ": " + std::strerror(errno);
    return false;
  }
  bool only = true;
  while (dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    // Links are not followed, so a link with a bulletin file's name fails the regular-file test
    // below.
    if (::fstatat(::dirfd(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      problem = path + "/" + name + ": " + std::strerror(errno);
      only = false;
      break;
    }
    // Tested before the name, since the catalog itself could be called listing.txt and would
    // otherwise pass as replaceable.
    if (sameFile(status, catalog)) {
      problem = path + " holds the catalog (" + name + "); it is not replaced";
      only = false;
      break;
    }
    if (!S_ISREG(status.st_mode) || !isBulletinFile(name)) {
      problem = path + " holds " + name +
                ", which is no bulletin's file; it is not replaced, even with --force";
      only = false;
      break;
    }
  }
  ::closedir(folder);
  // Still true for an empty folder, which may therefore be replaced.
  return only;
}

int syncFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // EINVAL is how a file system says it cannot sync a folder; that does not count as a failure.
  return error == EINVAL ? 0 : error;
}

// The callback of nftw takes no argument of the caller's, so the first error reaches removeTree
// through this variable.
int gTreeError = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (::remove(path) != 0 && gTreeError == 0) gTreeError = errno;
  // Zero keeps the walk going after a failure, so the rest of the tree is still removed.
  return 0;
}

}  // namespace

bool isBulletinFile(const std::string& name) {
  static constexpr const char* kNames[] = {"listing.txt",     "bulletin.pdf", "events.xml",
                                           "events.csv",      "events.kml",   "statistics.txt",
                                           "statistics.json", "SHA256SUMS"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  // CODE.isf: the ISF bulletin under an agency code.
  if (name.size() < 5 || name.size() > 13 || name.compare(name.size() - 4, 4, ".isf") != 0) {
    return false;
  }
  for (size_t i = 0; i + 4 < name.size(); ++i) {
    char c = name[i];
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool checkFolder(const char* dir, bool force, const struct stat& catalog, Folder& folder,
                 std::string& problem) {
  // "out/" becomes "out", while "/" keeps its one slash, yields an empty base and is refused
  // below.
  std::string target = dir;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  folder.target = target;
  std::string base = baseOf(target);
  if (target.empty() || base.empty() || base == "." || base == "..") {
    problem = std::string(dir) + " names no folder that can be made in its parent";
    return false;
  }
  std::string parent = parentOf(target);
  struct stat status;
  if (::stat(parent.c_str(), &status) != 0) {
    problem = parent + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    problem = parent + ": not a folder";
    return false;
  }
  // lstat looks at the name itself, so a dangling link counts as existing. ENOENT means the name
  // is free, and `replaces` keeps its default of false.
  if (::lstat(target.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    problem = target + ": " + std::strerror(errno);
    return false;
  }
  // A second look, this time through links, lets a link to the catalog be reported as the catalog
  // before links in general are refused.
  struct stat followed;
  bool resolves = ::stat(target.c_str(), &followed) == 0;
  if (resolves && sameFile(followed, catalog)) {
    problem = target + " is the catalog" +
              (S_ISLNK(status.st_mode) ? std::string(" (through a link)") : std::string()) +
              "; it is not replaced";
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    problem = target + " is a link; name the folder itself";
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    problem = target + " exists and is no folder; it is not replaced";
    return false;
  }
  if (!force) {
    problem = target + " exists; --force replaces an earlier bulletin";
    return false;
  }
  // `force` alone is not enough: a single foreign entry, subfolder or link inside keeps the folder
  // from being replaced.
  if (!holdsBulletinOnly(target, catalog, problem)) return false;
  folder.replaces = true;
  return true;
}

int makeTemporary(Folder& folder) {
  std::string parent = parentOf(folder.target);
  // For "/data/out" the pattern is "/data/.out.XXXXXX". Sharing the parent matters because rename
  // cannot cross file systems.
  std::string name = (parent == "/" ? "" : parent) + "/." + baseOf(folder.target) + ".XXXXXX";
  if (parent == "." && folder.target.find('/') == std::string::npos) {
    name = "." + folder.target + ".XXXXXX";
  }
  // mkdtemp writes the chosen letters over the X's in `name`, which is then the real path.
  if (!::mkdtemp(name.data())) return errno;
  folder.temporary = name;
  return 0;
}

// Where the file system takes neither flag of renameat2: the earlier bulletin moved aside
// first (and back when the new one cannot take its place), a new name looked at first.
int renameWithoutFlags(Folder& folder) {
  struct stat status;
  if (!folder.replaces) {
    // A plain rename would silently take the place of an empty folder, so an existing name is
    // turned away first.
    if (::lstat(folder.target.c_str(), &status) == 0) return EEXIST;
    return ::rename(folder.temporary.c_str(), folder.target.c_str()) == 0 ? 0 : errno;
  }
  std::string aside = folder.temporary + "-earlier";
  if (::rename(folder.target.c_str(), aside.c_str()) != 0) return errno;
  if (::rename(folder.temporary.c_str(), folder.target.c_str()) != 0) {
    // Kept before the rename back, which may overwrite errno.
    int error = errno;
    ::rename(aside.c_str(), folder.target.c_str());
    return error;
  }
  // The earlier bulletin is removed under the temporary name, as after an exchange.
  folder.temporary = aside;
  return 0;
}

int commitFolder(Folder& folder, std::string& problem) {
  // The entries of the new folder go to disk before the rename, so that the target's name does not
  // reach the disk ahead of them.
  int error = syncFolder(folder.temporary);
  if (error != 0) {
    problem = folder.temporary + ": " + std::strerror(error);
    return error;
  }
  // The exchange swaps both names in one step, leaving the earlier bulletin under `temporary`. The
  // other flag makes the rename fail with EEXIST if the target has appeared since checkFolder.
  unsigned flags = folder.replaces ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, folder.temporary.c_str(), AT_FDCWD, folder.target.c_str(), flags) !=
      0) {
    error = errno == EINVAL ? renameWithoutFlags(folder) : errno;
  }
  if (error != 0) {
    // ENOTEMPTY can come from the plain rename of the fallback, when a filled folder turned up
    // after its lstat.
    if (error == EEXIST || error == ENOTEMPTY || (folder.replaces && error == ENOENT)) {
      problem = folder.target + (folder.replaces ? " went away" : " appeared") +
                " while the bulletin was made; nothing replaced";
    } else {
      problem = folder.target + ": " + std::strerror(error);
    }
    return error;
  }
  // The folder's new entry on the disk, then the earlier bulletin (now under the
  // temporary name) removed.
  error = syncFolder(parentOf(folder.target));
  if (error != 0) problem = parentOf(folder.target) + ": " + std::strerror(error);
  int removed = folder.replaces ? removeTree(folder.temporary) : 0;
  // A failed removal is reported only if the sync went well; otherwise the earlier error stands.
  // The new bulletin is in place in both cases.
  if (removed != 0 && error == 0) {
    problem = "the earlier bulletin, moved to " + folder.temporary +
              ", could not be removed: " + std::strerror(removed);
    error = removed;
  }
  folder.temporary.clear();
  return error;
}

void discardTemporary(Folder& folder) {
  if (folder.temporary.empty()) return;
  removeTree(folder.temporary);
  folder.temporary.clear();
}

int removeTree(const std::string& path) {
  gTreeError = 0;
  // FTW_DEPTH visits contents before their folder, because remove takes only empty folders;
  // FTW_PHYS keeps the walk from leaving through links. An nftw failure, such as a missing path,
  // counts only if no removal failed before it.
  if (::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0 && gTreeError == 0) {
    gTreeError = errno;
  }
  return gTreeError;
}

}  // namespace zumar::bulletin
