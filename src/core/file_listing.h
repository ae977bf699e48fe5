#pragma once
// Listing a folder's files. The listing is the frame order of a folder of pictures, so
// names are sorted in natural order (frame2 before frame10) rather than left in the
// file system's arbitrary order.

#include <string>
#include <vector>

// Keeps a file when it returns true; receives the name without its folder.
using TFileNameCheckFunc = bool (*)(const std::string &name);

// Full paths (folder + "/" + name) of the regular files in dir whose names match filter
// ('*' any run, '?' any one character, letters in either case) and pass checkfunc (when
// given). One trailing '/' or '\' of dir is dropped. With recurse, the files of each
// sub-folder come first, depth first; sub-folders whose names start with '.' and
// symbolic links to folders are not entered. A missing or unreadable folder adds
// nothing. Entries that are not regular files (sockets, pipes, devices, dangling links)
// are left out, since reading them as pictures could block or fail.
std::vector<std::string> GetFilesInDirWithChekcFunc(const std::string &dir,
                                                    const std::string &filter, bool recurse,
                                                    TFileNameCheckFunc checkfunc);

// The digit positions the last listing of numbered files was asked for.
extern int FBegDigChar;
extern int FLastDigChar;

// Stores begdigchar and lastdigchar, then lists with CheckDigitsInFileName.
std::vector<std::string> GetFilesWithIntNumbersInDir(const std::string &dir,
                                                     const std::string &filter, int begdigchar,
                                                     int lastdigchar, bool recurse);

// Accepts every name.
bool CheckDigitsInFileName(const std::string &str);

// Natural order of names: digit runs by numeric value, other characters regardless of
// case; equal names so far are then ordered regardless of case, then byte by byte.
bool NaturalLess(const std::string &a, const std::string &b);

// Whether name matches a mask of '*' and '?' ('?' is one UTF-8 character), with ASCII
// letters compared regardless of case.
bool MatchesMask(const std::string &name, const std::string &mask);
