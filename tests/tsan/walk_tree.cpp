// The walk the benchmark times, through the file services alone: a directory mapped as a drive,
// every directory below its root summed on the walk's threads and taken in the walk's order,
// then the same tree walked directory by directory on one thread. Prints both totals and fails
// when they differ.
//   walk_tree DIR
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dosfs.h"

namespace {

struct Totals {
  long long files = 0, dirs = 0;
  std::int64_t bytes = 0;  // up to the largest value, as the scan adds sizes
  bool operator==(const Totals&) const = default;
};

// The files of the current directory, each link of a file counted once per walk.
void AddFiles(Totals* t) {
  dos::ffblk f;
  for (int rc = dos::findfirst("*.*", &f, 0x27); rc == 0; rc = dos::findnext(&f)) {
    ++t->files;
    t->bytes = dos::AddSizes(t->bytes, f.ff_fsize);
  }
}

// The subdirectories of the current directory, in the host's order.
std::vector<std::string> Subdirectories() {
  std::vector<std::string> dirs;
  dos::ffblk d;
  for (int rc = dos::findfirst("*.*", &d, dos::FA_DIREC | dos::FA_DIRONLY); rc == 0;
       rc = dos::findnext(&d))
    if (d.ff_name != "." && d.ff_name != "..") dirs.push_back(d.ff_name);
  return dirs;
}

// Every directory below the current one, one after the other, depth first. The levels are kept
// here, not on the stack: a chain of 100,000 directories is walked as any other tree.
void WalkPlain(Totals* t) {
  std::vector<std::pair<std::vector<std::string>, size_t>> levels;
  levels.emplace_back(Subdirectories(), 0);
  while (!levels.empty()) {
    auto& [dirs, next] = levels.back();
    if (next == dirs.size()) {
      levels.pop_back();
      if (!levels.empty()) dos::chdir("..");
      continue;
    }
    const std::string name = dirs[next++];
    ++t->dirs;
    if (dos::chdir((".\\" + name).c_str()) != 0) continue;
    AddFiles(t);
    levels.emplace_back(Subdirectories(), 0);
  }
}

Totals Walk(int threads) {
  Totals t;
  dos::SetWalkThreads(threads);
  dos::chdir("X:\\");
  dos::BeginWalk();
  AddFiles(&t);
  if (!dos::SubtreesOn()) {
    WalkPlain(&t);
  } else {
    std::vector<std::uint64_t> tickets;
    std::vector<std::string> names, hostNames;
    std::vector<dos::ListedDir> listed;
    dos::ffblk d;
    for (int rc = dos::findfirst("*.*", &d, dos::FA_DIREC | dos::FA_DIRONLY); rc == 0;
         rc = dos::findnext(&d)) {
      if (d.ff_name == "." || d.ff_name == "..") continue;
      names.push_back(d.ff_name);
      dos::ListedDir l;
      dos::LastListedDir(&l);
      hostNames.emplace_back(l.hostName);
      listed.push_back(l);
      tickets.push_back(dos::QueueSubtree());
    }
    auto add = [&t](const dos::SubtreeTotals& s) {
      t.files += s.files;
      t.bytes = dos::AddSizes(t.bytes, s.bytes);
      t.dirs += s.dirs;
      for (const dos::LinkedFile& l : s.links)
        if (dos::CountLinkOnce(l.dev, l.ino)) t.bytes = dos::AddSizes(t.bytes, l.size);
    };
    for (size_t i = 0; i < names.size(); ++i) {
      ++t.dirs;
      // As the scan does: the sums stand for the directory listed without a step into it, or
      // it is entered and its sums checked there.
      dos::SubtreeTotals s;
      const int err = dos::TakeSubtree(tickets[i], &s, [] { return true; });
      listed[i].hostName = hostNames[i];
      if (err == 0 && s.err == 0 && dos::StillListed(listed[i], s)) {
        add(s);
        continue;
      }
      if (dos::chdir((".\\" + names[i]).c_str()) != 0) continue;
      if (err == 0 && dos::CurrentDirIs(s.dev, s.ino)) add(s);
      dos::chdir("..");
    }
  }
  dos::EndWalk();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !dos::MapDrive('X', argv[1])) {
    std::fprintf(stderr, "usage: walk_tree DIR\n");
    return 2;
  }
  dos::setdisk('X' - 'A');
  const Totals summed = Walk(0);
  const Totals plain = Walk(1);
  std::printf(
      "%s: summed %lld files %lld bytes %lld dirs; one thread %lld files %lld bytes %lld dirs\n",
      argv[1], summed.files, static_cast<long long>(summed.bytes), summed.dirs, plain.files,
      static_cast<long long>(plain.bytes), plain.dirs);
  return summed == plain ? 0 : 1;
}
