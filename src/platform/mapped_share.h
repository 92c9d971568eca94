#pragma once
// A read-only file map held to a share of the process's memory. The pages a walk touches stay in
// the process until they are let go, and how many a read brings depends on the system (a fault
// may map a whole large page of the file's cache): passes in ascending order let go what lies
// behind them, and reads at random measure the file pages the process holds. Pages let go
// stay in the system's cache: reading them again costs no disk.
#include <cstdint>
#include <span>

namespace orvel {

// The whole pages inside [from, to) leave the process's memory.
void LetPagesGo(const uint8_t* from, const uint8_t* to);

class MappedShare {
 public:
  // `map`: the mapped bytes; `share`: the bytes of file pages the process may hold beyond those
  // it held when this was made. A map no larger than its share is never let go.
  // A larger map is advised as read at random while this lives.
  MappedShare(std::span<const uint8_t> map, uint64_t share);
  ~MappedShare();
  MappedShare(const MappedShare&) = delete;
  MappedShare& operator=(const MappedShare&) = delete;

  bool Whole() const { return whole_; }
  // A pass that reads the map in ascending order says where it is now: the pages far enough
  // behind are let go, a window at a time.
  void Passed(const uint8_t* at);
  // The pass has ended: what it kept is let go.
  void EndWalk();
  // Called every few dozen reads at random (each call reads the process's page counts): lets
  // all of the map's pages go when the file pages held pass the share.
  void Check();
  // Lets all of the map's pages go now (a map that fits its share too).
  void LetGo();

 private:
  std::span<const uint8_t> map_;
  uint64_t share_ = 0;
  uint64_t window_ = 0;
  uint64_t before_ = 0;  // file pages the process held at the start, in bytes
  size_t kept_from_ = 0;  // the walk's pages before this offset are let go
  size_t reached_ = 0;    // the furthest offset the walk has passed
  bool whole_ = true;
};

// Bytes of file pages the process holds now (its mapped files and program); 0 where the system
// does not tell.
uint64_t ResidentFileBytes();

}  // namespace orvel
