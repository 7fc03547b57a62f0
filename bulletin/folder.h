// The bulletin's folder, made whole or not at all: the run fills a temporary folder
// beside it and renames that into place at the end; an existing folder is replaced only
// when asked and only when it holds an earlier bulletin's files alone.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zumar::bulletin {

struct Folder {
  std::string target;     // DIR as given, without trailing slashes
  std::string temporary;  // the folder being filled, beside it (empty until made)
  bool replaces = false;  // DIR exists and is to be replaced (--force)
};

// A name an earlier bulletin holds: its deliverables and SHA256SUMS.
bool isBulletinFile(const std::string& name);

// Whether DIR may be made (or, with `force`, replaced) for a bulletin of the catalog whose
// status is `catalog`; false with the reason in `problem`.
bool checkFolder(const char* dir, bool force, const struct stat& catalog, Folder& folder,
                 std::string& problem);

// Makes the temporary folder beside DIR; 0 or the errno.
int makeTemporary(Folder& folder);

// Puts the temporary folder in DIR's place (the earlier bulletin, when replaced, removed
// after); 0 or the errno, `problem` saying what failed.
int commitFolder(Folder& folder, std::string& problem);

// The rename of commitFolder where the file system takes neither flag of renameat2
// (RENAME_NOREPLACE, RENAME_EXCHANGE); 0 or the errno.
int renameWithoutFlags(Folder& folder);

// Removes the temporary folder and everything in it.
void discardTemporary(Folder& folder);

// Removes a folder tree without following links; 0 or the first errno.
int removeTree(const std::string& path);

}  // namespace zumar::bulletin
