#pragma once
// Scheduling priority of the calling thread, in the priority levels the producer's
// worker threads choose from. Each level is a per-thread nice value (no real-time
// class, so a busy receive thread cannot starve the machine):
//
//   level          nice
//   BelowNormal     +5
//   Normal           0
//   AboveNormal     -5
//   TimeCritical   -15
//
// A nice value below the thread's current one needs the privilege to raise
// priorities; without it the system refuses (EACCES) and the thread keeps its value.
//
// Threads: each call acts on the calling thread only. The test refusal is
// process-wide (an atomic).

namespace tavric::platform {

// Numbered as the producer's settings name them in its logs and documents.
enum class ThreadPriorityLevel : int { BelowNormal = -1, Normal = 0, AboveNormal = 1, TimeCritical = 15 };

// The nice value a level stands for.
int NiceValueOf(ThreadPriorityLevel level);

// Gives the calling thread the level's nice value. 0 on success, else the system's
// error number (errno), the thread's priority unchanged.
int SetCurrentThreadPriority(ThreadPriorityLevel level);

// The calling thread's nice value now.
int CurrentThreadNiceValue();

// The calling thread's level read back: *level gets the number of the level whose
// nice value is nearest to the thread's (a tie goes to the lower priority). 0 on
// success, else the system's error number, *level unchanged.
int CurrentThreadPriorityLevel(int* level);

// While error is not 0, SetCurrentThreadPriority refuses with it and changes
// nothing. Returns the refusal set before. For tests of the refusal path.
int SetThreadPriorityRefusalForTesting(int error);

}  // namespace tavric::platform
