#pragma once
// Finding and ending everything a child process started. A process group is not enough: a
// grandchild can leave it (setsid, setpgid), and one whose parent exits is re-parented to init or
// a sub-reaper, out of reach of any parent-id walk. So a tree here is: the root; every process in
// the root's group; every process whose environment carries the root's mark (inherited by every
// descendant that does not wipe its environment); and, recursively, every child of those by parent
// id. Read from /proc.
//
// A process that both wipes its environment and detaches from a parent that then exits cannot be
// told apart from the user's other processes, and is left alone; so is a member running as
// another user (sudo), which we could not signal anyway.
//
// Any thread. Signals go through a pidfd opened after the process's start time was checked again,
// so a pid reused by an unrelated process in the meantime is never signalled.

#include <chrono>
#include <optional>
#include <string>

namespace vq {

// What /proc/PID/stat says of a process: its state letter ('Z' a zombie), parent, group, and start
// time in clock ticks after boot (with the pid, one process for good). None when there is no such
// process.
struct ProcessStat {
    char state = '?';
    int ppid = 0;
    int pgrp = 0;
    unsigned long long startTime = 0;
};
std::optional<ProcessStat> readProcessStat(int pid);

// A variable that marks one child's descendants: a name of ours and a value unique in this run of
// this process. Give it to the child's environment at the start.
class ProcessTreeMark {
public:
    ProcessTreeMark();
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }

private:
    std::string name_;
    std::string value_;
};

// Ends the tree of `root`, which must not have been reaped yet (so its pid and group id are still
// its own): SIGTERM to every member, the root first and each parent before its children (so none
// sees its children end and carries on), members appearing meanwhile included; once all are gone or
// `grace` has passed, SIGKILL to whatever is left, scanning again until nothing is (a bounded
// number of rounds, so a process that cannot die does not hold the caller for good). `root` is
// signalled like the rest but never reaped: waiting for it stays with its owner.
void endProcessTree(int root, const ProcessTreeMark& mark, std::chrono::milliseconds grace);

}  // namespace vq
